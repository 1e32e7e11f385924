/*
 * Turns command-line words into typed flag values and prints the usage text. The definers create a
 * value, record its default text in flags_ and hand the caller a pointer into it. Parse copies the
 * words into args_ and calls ParseOne until that reports a stop or an error, so after a success
 * args_ holds just the words behind the flags. Flags have to be defined before Parse, because an
 * unknown name is an error. ParseOrExit wraps Parse for programs that end on a bad command line.
 */
#include "base/flags.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/write_fully.h"

namespace zandoric {

const Error kErrHelp("flag: help requested");

namespace {

const Error kErrParse("parse error");
const Error kErrRange("value out of range");

class StringValue final : public FlagValue {
 public:
  explicit StringValue(std::string def) : v_(std::move(def)) {}
  Status Set(std::string_view text) override {
    v_ = std::string(text);
    return Ok();
  }
  std::string String() const override { return v_; }
  std::string TypeName() const override { return "string"; }
  std::string* ptr() { return &v_; }

 private:
  std::string v_;
};

class BoolValue final : public FlagValue {
 public:
  explicit BoolValue(bool def) : v_(def) {}
  Status Set(std::string_view text) override {
    // v_ is assigned only when the text parses, so a refused value leaves the earlier one in
    // place.
    Z_ASSIGN_OR_RETURN(v_, ParseFlagBool(text));
    return Ok();
  }
  std::string String() const override { return v_ ? "true" : "false"; }
  bool IsBool() const override { return true; }
  std::string TypeName() const override { return ""; }
  bool* ptr() { return &v_; }

 private:
  bool v_;
};

class IntValue final : public FlagValue {
 public:
  explicit IntValue(int64_t def) : v_(def) {}
  Status Set(std::string_view text) override {
    Z_ASSIGN_OR_RETURN(v_, ParseFlagInt(text));
    return Ok();
  }
  std::string String() const override { return std::to_string(v_); }
  std::string TypeName() const override { return "int"; }
  int64_t* ptr() { return &v_; }

 private:
  int64_t v_;
};

// A failed write is dropped: ParseOrExit is about to end the process and has no better place to
// report it.
void WriteAll(int fd, std::string_view text) { (void)WriteFully(fd, text.data(), text.size()); }

}  // namespace

Result<bool> ParseFlagBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") return false;
  return std::unexpected(kErrParse);
}

Result<int64_t> ParseFlagInt(std::string_view t) {
  std::string_view digits = t;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::unexpected(kErrParse);
  for (char c : digits)
    if (c < '0' || c > '9') return std::unexpected(kErrParse);
  // Accumulate toward the negative side, which holds one value more.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : digits) {
    int d = c - '0';
    // The bound is the lowest v for which v * 10 - d still fits, so the test comes before the
    // product can overflow. With v at -922337203685477580, d = 8 passes and lands exactly on the
    // minimum, while d = 9 moves the bound to -922337203685477579 and is refused.
    if (v < (kMin + d) / 10) return std::unexpected(kErrRange);
    v = v * 10 - d;
  }
  if (!neg) {
    // The minimum has no positive counterpart: 9223372036854775808 without a minus is out of
    // range, and negating it would overflow.
    if (v == kMin) return std::unexpected(kErrRange);
    v = -v;
  }
  return v;
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

void FlagSet::Define(FlagValue* value, const std::string& name, std::string help) {
  Flag f;
  f.name = name;
  f.help = std::move(help);
  f.value = value;
  // The default text is taken now, before Parse can change the value, so listings show the default
  // and not the current value.
  f.def_text = value->String();
  // Defining a name again replaces its entry. A value the set owns stays in owned_, so its old
  // pointer remains valid, but parsing no longer sets it.
  flags_[name] = std::move(f);
}

std::string* FlagSet::String(const std::string& name, std::string def, std::string help) {
  auto v = std::make_unique<StringValue>(std::move(def));
  std::string* p = v->ptr();
  Define(v.get(), name, std::move(help));
  // Moving the unique_ptr does not move the value itself, so p and the pointer kept by Define stay
  // good.
  owned_.push_back(std::move(v));
  return p;
}

bool* FlagSet::Bool(const std::string& name, bool def, std::string help) {
  auto v = std::make_unique<BoolValue>(def);
  bool* p = v->ptr();
  Define(v.get(), name, std::move(help));
  owned_.push_back(std::move(v));
  return p;
}

int64_t* FlagSet::Int(const std::string& name, int64_t def, std::string help) {
  auto v = std::make_unique<IntValue>(def);
  int64_t* p = v->ptr();
  Define(v.get(), name, std::move(help));
  owned_.push_back(std::move(v));
  return p;
}

void FlagSet::Var(FlagValue* value, const std::string& name, std::string help) { Define(value, name, std::move(help)); }

bool FlagSet::Given(std::string_view name) const { return given_.contains(name); }

// Takes one flag, with its value if it has one, off the front of args_. False is the normal end:
// no words left, a positional word or a lone "-" (both stay in args_), or "--".
Result<bool> FlagSet::ParseOne() {
  if (args_.empty()) return false;
  const std::string s = args_.front();
  if (s.size() < 2 || s[0] != '-') return false;
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the flags and is consumed
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') return std::unexpected(Errorf("bad flag syntax: {}", s));
  args_.erase(args_.begin());

  bool has_value = false;
  std::string value;
  // The first "=" splits the word, so "out=a=b" gives the name "out" and the value "a=b". An empty
  // value after "=" still counts as a value.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    has_value = true;
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Help is recognized only after the lookup has failed, which lets a set define its own -help.
    // The value was cut off above, so "-help=1" asks for help too.
    if (name == "help" || name == "h") return std::unexpected(kErrHelp);
    return std::unexpected(Errorf("flag provided but not defined: -{}", name));
  }
  FlagValue* fv = it->second.value;
  if (fv->IsBool()) {
    if (has_value) {
      if (auto st = fv->Set(value); !st)
        return std::unexpected(Errorf("invalid boolean value {} for -{}: {}", Quote(value), name, st.error().Text()));
    } else if (auto st = fv->Set("true"); !st) {
      return std::unexpected(Errorf("invalid boolean flag {}: {}", name, st.error().Text()));
    }
  } else {
    // A value may start with "-": "-note -x" sets the note to "-x".
    if (!has_value && !args_.empty()) {
      value = args_.front();
      args_.erase(args_.begin());
      has_value = true;
    }
    if (!has_value) return std::unexpected(Errorf("flag needs an argument: -{}", name));
    if (auto st = fv->Set(value); !st)
      return std::unexpected(Errorf("invalid value {} for flag -{}: {}", Quote(value), name, st.error().Text()));
  }
  // Reached only after Set has succeeded, so a refused flag is not marked as given.
  given_[name] = true;
  return true;
}

Status FlagSet::Parse(const std::vector<std::string>& words) {
  args_ = words;
  for (;;) {
    auto more = ParseOne();
    if (!more) return std::unexpected(more.error());
    if (!*more) return Ok();
  }
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    std::string type = f.value->TypeName();
    if (!type.empty()) line += " " + type;
    // A one-letter flag without a type keeps its help on the same line.
    if (line.size() <= 4)
      line += "\t";
    else
      line += "\n    \t";
    std::string help = f.help;
    // Further help lines get the indent of the first. p skips the 6 characters just inserted;
    // otherwise their own newline would be found again without end.
    for (size_t p = 0; (p = help.find('\n', p)) != std::string::npos; p += 6) help.replace(p, 1, "\n    \t");
    line += help;
    // Defaults that equal the type's zero are not shown. A flag of another type counts as zero
    // only when its text is empty.
    bool zero =
        f.def_text.empty() || (f.value->IsBool() && f.def_text == "false") || (type == "int" && f.def_text == "0");
    if (!zero) {
      if (type == "string")
        line += fmt::format(" (default {})", Quote(f.def_text));
      else
        line += fmt::format(" (default {})", f.def_text);
    }
    out += line + "\n";
  }
  return out;
}

std::string FlagSet::Listing() const { return fmt::format("Usage of {}:\n", name_) + Defaults(); }

void FlagSet::ParseOrExit(const std::vector<std::string>& words) {
  auto st = Parse(words);
  if (st) return;
  auto usage = [&] {
    if (usage_)
      usage_();
    else
      WriteAll(STDERR_FILENO, Listing());
  };
  if (IsError(st.error(), kErrHelp)) {
    usage();
    // std::_Exit runs no destructors or atexit handlers and may leave stdio buffers unflushed, so
    // a custom usage_ must have its output written by the time it returns.
    std::_Exit(0);
  }
  WriteAll(STDERR_FILENO, st.error().Text() + "\n");
  usage();
  std::_Exit(2);
}

}  // namespace zandoric
