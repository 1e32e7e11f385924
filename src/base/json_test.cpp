#include "base/json.h"

#include <functional>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zandoric {
namespace {

TEST(JsonTest, StringEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"x\xffy\xd0", R"("x\ufffdy\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate: one per byte
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\b\f\n\r\t\"\\/", R"("\b\f\n\r\t\"\\/")"},
      {"\x7f", "\"\x7f\""},
      {"Привет 😀 «»", R"("Привет 😀 «»")"},
      {"C:\\Projects", R"("C:\\Projects")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonCompact(Json(c.in)), c.want) << c.want;
    // Keys take the same escapes.
    Json obj = Json::object();
    obj[c.in] = 1;
    EXPECT_EQ(JsonCompact(obj), "{" + c.want + ":1}");
    // The writer escapes values and keys alike.
    JsonWriter w;
    w.BeginArray();
    w.String(c.in);
    w.BeginObject();
    w.Key(c.in).Int(1);
    w.EndObject();
    w.EndArray();
    EXPECT_EQ(w.Take(), "[" + c.want + ",{" + c.want + ":1}]");
  }
}

// A default string_view has no data at all: it is written as the empty text, as a value and
// as a key, with no copy from its null pointer (the sanitizer lane's check of memcpy).
TEST(JsonTest, AViewWithoutDataIsTheEmptyText) {
  JsonWriter w;
  w.BeginObject();
  w.Key(std::string_view()).String(std::string_view());
  w.EndObject();
  EXPECT_EQ(w.Take(), R"({"":""})");
}

// Plain text is checked sixteen bytes at a time: an escape is found at every place of a
// long text, in the first block, across a block's end and in the tail.
TEST(JsonTest, EscapesAtEveryPlaceOfALongText) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\"", R"(\")"},       {"\\", R"(\\)"},    {"<", R"(\u003c)"},
      {">", R"(\u003e)"},    {"&", R"(\u0026)"}, {"\x01", R"(\u0001)"},
      {"\x1f", R"(\u001f)"}, {"\n", R"(\n)"},    {"\xff", R"(\ufffd)"},
      {"\x7f", "\x7f"},      {" ", " "},         {"é", "é"},
  };
  const std::string plain(40, 'a');
  for (const auto& c : cases) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      const std::string in = plain.substr(0, at) + c.in + plain.substr(at);
      const std::string want = "\"" + plain.substr(0, at) + c.want + plain.substr(at) + "\"";
      JsonWriter w;
      w.String(in);
      ASSERT_EQ(w.Take(), want) << c.want << " at " << at;
      ASSERT_EQ(JsonCompact(Json(in)), want) << c.want << " at " << at;
    }
  }
}

// A document written key by key reads as JsonCompact writes its tree.
TEST(JsonTest, WriterMatchesCompact) {
  Json doc = Json::object();
  doc["id"] = "P1";
  doc["count"] = int64_t{-9007199254740993};
  doc["on"] = true;
  doc["off"] = false;
  doc["none"] = nullptr;
  doc["empty_list"] = Json::array();
  doc["empty_object"] = Json::object();
  doc["rows"] = Json::array({Json{{"a", 1}}, Json{{"b", Json::array({"x", 2.5})}}});
  // From a buffer of one byte, so that every kind of write grows it.
  JsonWriter w(1);
  w.BeginArray();
  w.BeginObject();
  w.Key("id").String("P1");
  w.Key("count").Int(-9007199254740993);
  w.Key("on").Bool(true);
  w.Key("off").Bool(false);
  w.Key("none").Null();
  w.Key("empty_list").BeginArray();
  w.EndArray();
  w.Key("empty_object").BeginObject();
  w.EndObject();
  w.Key("rows").Value(doc["rows"]);
  w.EndObject();
  w.Int(0);
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  EXPECT_EQ(w.Take(), "[" + JsonCompact(doc) + ",0,[]]");
  // Take starts the writer again.
  w.Int(7);
  EXPECT_EQ(w.Take(), "7");
}

TEST(JsonTest, DocumentForms) {
  Json doc = Json::object();
  doc["schema"] = "zandoric.archive/1";
  doc["files"] = 3;
  doc["size"] = uint64_t{18446744073709551615u};
  doc["ok"] = true;
  doc["none"] = nullptr;
  doc["list"] = Json::array({"a", "b"});
  doc["empty_list"] = Json::array();
  doc["empty_obj"] = Json::object();
  doc["nested"] = Json::object({{"z", 1}, {"a", Json::array({Json::object({{"k", "v"}})})}});
  EXPECT_EQ(JsonCompact(doc),
            R"({"schema":"zandoric.archive/1","files":3,"size":18446744073709551615,"ok":true,)"
            R"("none":null,"list":["a","b"],"empty_list":[],"empty_obj":{},"nested":{"z":1,"a":[{"k":"v"}]}})");
  EXPECT_EQ(JsonIndent(doc), R"({
  "schema": "zandoric.archive/1",
  "files": 3,
  "size": 18446744073709551615,
  "ok": true,
  "none": null,
  "list": [
    "a",
    "b"
  ],
  "empty_list": [],
  "empty_obj": {},
  "nested": {
    "z": 1,
    "a": [
      {
        "k": "v"
      }
    ]
  }
})");
  EXPECT_EQ(JsonIndent(Json::array()), "[]");
  EXPECT_EQ(JsonCompact(Json()), "null");
}

TEST(JsonTest, Numbers) {
  struct Case {
    Json v;
    std::string want;
  };
  const Case cases[] = {
      {Json(int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {Json(1.5), "1.5"},
      {Json(100.0), "100"},
      {Json(0.1), "0.1"},
      {Json(1e20), "100000000000000000000"},
      {Json(1e21), "1e+21"},
      {Json(0.000001), "0.000001"},
      {Json(1e-7), "1e-7"},
      {Json(1.25e-10), "1.25e-10"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonCompact(c.v), c.want);
}

TEST(JsonTest, Parse) {
  auto ok = JsonParse(R"({"b":1,"a":[true,null,"x"],"b":2})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(JsonCompact(*ok), R"({"b":2,"a":[true,null,"x"]})");  // the last duplicate wins

  auto bad_bytes = JsonParse("[\"a\xff\"]");
  ASSERT_TRUE(bad_bytes) << bad_bytes.error().Text();
  EXPECT_EQ((*bad_bytes)[0].get<std::string>(), "a\xef\xbf\xbd");

  for (const char* bad : {"", "{", "[1] x", "{'a':1}", "[01]", "\xff"}) {
    auto r = JsonParse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text().rfind("json: ", 0), 0u) << r.error().Text();
  }
}

TEST(JsonTest, NestingBound) {
  std::string ok = std::string(1000, '[') + std::string(1000, ']');
  auto r = JsonParse(ok);
  ASSERT_TRUE(r);
  EXPECT_EQ(JsonCompact(*r), ok);
  // Brackets inside strings do not count.
  EXPECT_TRUE(JsonParse("[\"" + std::string(20000, '[') + "\\\"\"]"));
  auto deep = JsonParse(std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Text(), "json: exceeded max depth");
}

// Both document kinds answer alike: Json (what we write, in insertion order) and JsonDoc
// (what we read from elsewhere, keys in byte order).
template <class J>
void MemberLookupOf(const J& doc) {
  EXPECT_EQ(*JsonMember(doc, "name"), "exact");
  EXPECT_EQ(*JsonMember(doc, "NAME", true), "first");
  EXPECT_EQ(JsonMember(doc, "NAME"), nullptr);
  EXPECT_EQ(*JsonMember(doc, "проект", true), "ru");
  EXPECT_EQ(*JsonMember(doc, "only", true), 1);
  EXPECT_EQ(JsonMember(doc, "missing", true), nullptr);
  EXPECT_EQ(JsonMember(J::array({1}), "x", true), nullptr);
}

TEST(JsonTest, MemberLookup) {
  const char* text = R"({"Name":"first","name":"exact","ПРОЕКТ":"ru","Only":1})";
  MemberLookupOf(*JsonParse(text));
  MemberLookupOf(*JsonParseDoc(text));
}

// A document of many members (the shape a hostile manifest takes) parses in n·log n and a
// folded lookup of an absent key is one pass over the members.
TEST(JsonTest, DocumentOfManyMembers) {
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
  text += ",\"Schema\":\"s\"}";
  auto doc = JsonParseDoc(text);
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(doc->size(), 200001u);
  std::string schema;
  ASSERT_TRUE(JsonGet(*doc, "schema", schema, true));
  EXPECT_EQ(schema, "s");
  int64_t missing = 7;
  ASSERT_TRUE(JsonGet(*doc, "files", missing, true));
  EXPECT_EQ(missing, 7);
}

template <class J>
void TypedReadsOf(const J& doc) {
  std::string s = "keep";
  int64_t i = -1;
  int small = -1;
  bool b = false;
  std::vector<std::string> list;
  Time t;

  EXPECT_TRUE(JsonGet(doc, "s", s));
  EXPECT_EQ(s, "text");
  EXPECT_TRUE(JsonGet(doc, "I", i, true));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(JsonGet(doc, "neg", small));
  EXPECT_EQ(small, -5);
  EXPECT_TRUE(JsonGet(doc, "b", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(JsonGet(doc, "list", list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_TRUE(JsonGet(doc, "t", t));
  EXPECT_EQ(FormatRFC3339Nano(t), "2024-05-01T10:00:00.5Z");

  // Absent and null leave the target as it was.
  s = "keep";
  EXPECT_TRUE(JsonGet(doc, "missing", s));
  EXPECT_TRUE(JsonGet(doc, "n", s));
  EXPECT_EQ(s, "keep");

  // A value of another type is an error value; the target stays unchanged.
  struct Bad {
    const char* key;
    std::function<Status()> get;
  };
  const Bad bad[] = {
      {"s", [&] { return JsonGet(doc, "s", i); }},
      {"i", [&] { return JsonGet(doc, "i", s); }},
      {"big", [&] { return JsonGet(doc, "big", i); }},
      {"wide", [&] { return JsonGet(doc, "wide", small); }},
      {"f", [&] { return JsonGet(doc, "f", i); }},
      {"b", [&] { return JsonGet(doc, "b", small); }},
      {"s", [&] { return JsonGet(doc, "s", b); }},
      {"s", [&] { return JsonGet(doc, "s", list); }},
      {"badlist", [&] { return JsonGet(doc, "badlist", list); }},
      {"i", [&] { return JsonGet(doc, "i", t); }},
      {"badt", [&] { return JsonGet(doc, "badt", t); }},
  };
  for (const auto& c : bad) {
    auto st = c.get();
    ASSERT_FALSE(st) << c.key;
    EXPECT_EQ(st.error().Text().rfind(std::string("json: ") + c.key + ": ", 0), 0u) << st.error().Text();
  }
  std::optional<Time> closed;
  EXPECT_TRUE(JsonGet(doc, "n", closed));
  EXPECT_FALSE(closed);
  EXPECT_TRUE(JsonGet(doc, "t", closed));
  EXPECT_EQ(closed, t);
  EXPECT_FALSE(JsonGet(doc, "badt", closed));

  EXPECT_EQ(s, "keep");
  EXPECT_EQ(i, 42);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(
      JsonGet(doc, "badt", t).error().Text(),
      R"(json: badt: timestamp "yesterday": parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": cannot parse "yesterday" as "2006")");
}

TEST(JsonTest, TypedReads) {
  const char* text = R"({"s":"text","i":42,"big":9223372036854775808,"neg":-5,"f":1.5,
    "b":true,"list":["a",null,"c"],"badlist":["a",1],"t":"2024-05-01T13:00:00.5+03:00",
    "badt":"yesterday","n":null,"wide":3000000000})";
  TypedReadsOf(*JsonParse(text));
  TypedReadsOf(*JsonParseDoc(text));
}

}  // namespace
}  // namespace zandoric
