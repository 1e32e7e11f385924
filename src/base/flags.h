#pragma once

// Command-line flags of the programs: one or two leading dashes, "-name=value" or
// "-name value", a boolean alone means true, parsing stops at the first word that is not a
// flag and after "--".

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zandoric {

// What a flag holds. Set receives the text from the command line; its error text becomes
// the ": %v" of "invalid value %q for flag -%s: %v".
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual Status Set(std::string_view text) = 0;
  // The current value as shown in listings.
  virtual std::string String() const = 0;
  // A boolean flag takes a value only after "=".
  virtual bool IsBool() const { return false; }
  // The word shown after the flag's name in listings ("string", "int"); empty for none.
  virtual std::string TypeName() const { return "value"; }
};

// Returned by Parse when -h, -help or --help was given and is no defined flag.
extern const Error kErrHelp;  // "flag: help requested"

// Reads a boolean the way the flags do: 1 t T TRUE true True, 0 f F FALSE false False.
Result<bool> ParseFlagBool(std::string_view text);
// A decimal integer with an optional sign; "parse error" or "value out of range".
Result<int64_t> ParseFlagInt(std::string_view text);

class FlagSet {
 public:
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  const std::string& Name() const { return name_; }

  // Defines a flag; the returned pointer stays valid as long as the set.
  std::string* String(const std::string& name, std::string def, std::string help);
  bool* Bool(const std::string& name, bool def, std::string help);
  int64_t* Int(const std::string& name, int64_t def, std::string help);
  // A flag of the caller's own kind; the set does not own value.
  void Var(FlagValue* value, const std::string& name, std::string help);

  // Parses words (without the program or command name). Errors carry the parser's message
  // ("flag provided but not defined: -x", ...) or are kErrHelp.
  Status Parse(const std::vector<std::string>& words);
  // The words left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  // True when the flag was given on the command line.
  bool Given(std::string_view name) const;

  // "Usage of <name>:\n" and every flag in name order with its help text and default.
  std::string Listing() const;
  // Every flag's entry, without the heading.
  std::string Defaults() const;

  // Parse in exit-on-error mode: a parse error writes its message and the usage (the
  // listing unless SetUsage replaced it) to standard error and ends the process with 2;
  // help writes the usage and ends it with 0.
  void ParseOrExit(const std::vector<std::string>& words);
  // What ParseOrExit writes after a message or on help (it writes to standard error).
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

 private:
  struct Flag {
    std::string name;
    std::string help;
    FlagValue* value = nullptr;
    std::string def_text;
  };
  // One flag at the front of rest_; false when parsing stops.
  Result<bool> ParseOne();
  void Define(FlagValue* value, const std::string& name, std::string help);

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::vector<std::unique_ptr<FlagValue>> owned_;
  std::map<std::string, bool, std::less<>> given_;
  std::vector<std::string> args_;
  std::function<void()> usage_;
};

}  // namespace zandoric
