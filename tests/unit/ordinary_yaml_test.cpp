// The quick reading of ordinary frontmatter: what it reads gives the YAML
// reader's value exactly, and what it may misread it declines.
#include "vault_core/frontmatter/ordinary_yaml.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vault_core/frontmatter/yaml_tree.h"

namespace frontmatter {

namespace {

using Json = nlohmann::json;

// Values are compared as written, so that 1 and 1.0 differ.
TEST(ReadOrdinaryYaml, ReadsOrdinaryFrontmatterAsTheYamlReaderDoes) {
  struct Case {
    std::string block;
    const char* json;
  };
  const Case cases[] = {
      {"_id: note-000042\n_date: 2024-06-14\ntags:\n  - garden\n  - Planning\nstatus: active",
       R"({"_date":"2024-06-14","_id":"note-000042","status":"active","tags":["garden","Planning"]})"},
      {"tags: [review, \"#work\", 'q1', 2024, ]\naliases: [ ]\ncreated: 2024-01-15T09:30:00Z\ntime: 12:30",
       R"({"aliases":[],"created":"2024-01-15T09:30:00Z","tags":["review","#work","q1",2024],"time":"12:30"})"},
      // A list not indented below its key; a flow list as an item.
      {"tags:\n- alpha\n- [b, c]\nnext: done", R"({"next":"done","tags":["alpha",["b","c"]]})"},
      {"i: 42\nh: 0x1F\no: 0o17\nz: 007\np: +5\nf: 1.0\nd: 1.\ne: 1e3\nbig: 9223372036854775808\ninf: -.Inf\nover: 1e400",
       R"({"big":9.223372036854776e18,"d":1.0,"e":1000.0,"f":1.0,"h":31,"i":42,"inf":0.0,"o":15,"over":null,"p":5,"z":7})"},
      {"a: 1_000\nb: 0b101\nc: -0x10\nd: 1.2.3\ne: yes\nf: Null\ng: True\nh: ~\ni: .5",
       R"({"a":"1_000","b":"0b101","c":"-0x10","d":"1.2.3","e":"yes","f":"Null","g":true,"h":null,"i":0.5})"},
      // Keys: typed and named as the YAML reader names them; a repeated key keeps the later value.
      {"1: a\n~: b\nTrue: c\n0x10: d\n1e3: e\n'q k': f\n\"d k\" : g\nk w: h\na:b: i\n1: j",
       R"({"1":"j","16":"d","1e3":"e","a:b":"i","d k":"g","k w":"h","null":"b","q k":"f","true":"c"})"},
      {"title:\nlist:\n\n  # a comment\n  - # empty item\n  - x # note\nq: ''\nr: \"\"",
       R"({"list":[null,"x"],"q":"","r":"","title":null})"},
      {"# leading\na: b # c\nu: https://x.org/p#f\nc: C#\nd: x, y [z]\ne: 'it''s' # c\nf: \"a: b\"",
       R"({"a":"b","c":"C#","d":"x, y [z]","e":"it's","f":"a: b","u":"https://x.org/p#f"})"},
      {"dq: \"tab\\there \\\"q\\\" \\\\ \\/ \\n\"\nsq: ' padded '", R"({"dq":"tab\there \"q\" \\ / \n","sq":" padded "})"},
      {"title: Hello\r\ntags:\r\n  - one\r\nflow: [a, b]\r\nlast: end",
       R"({"flow":["a","b"],"last":"end","tags":["one"],"title":"Hello"})"},
      {"a:\tTabbed\nb: x\ty\t# c\nc\t: [p,\tq]", R"({"a":"Tabbed","b":"x\ty","c":["p","q"]})"},
      {"title: Café 🌱\n名前: 値\nnbsp: a\u00A0b\nideo: x\u3000\ntags: [naïve, 'résumé']",
       R"({"ideo":"x\u3000","nbsp":"a\u00A0b","tags":["naïve","résumé"],"title":"Café 🌱","名前":"値"})"},
  };
  for (const auto& c : cases) {
    const std::optional<Json> quick = read_ordinary_yaml(c.block);
    ASSERT_TRUE(quick.has_value()) << c.block;
    EXPECT_EQ(quick->dump(), Json::parse(c.json).dump()) << c.block;
    const std::optional<Json> full = read_yaml(c.block);
    ASSERT_TRUE(full.has_value()) << c.block;
    EXPECT_EQ(quick->dump(), full->dump()) << c.block;
  }
}

// Everything beyond ordinary frontmatter goes to the YAML reader, and so do
// the shapes that the YAML library itself reads differently from YAML.
TEST(ReadOrdinaryYaml, DeclinesAnythingElse) {
  const std::string declined[] = {
      "a: &x 1\nb: *x",                 // anchors and aliases
      "a: !!str 5",                     // tags
      "a: |\n  text",                   // block scalars
      "a: >-\n  text",
      "a: first\n  second",             // a plain scalar over two lines
      "a: 'first\n  second'",           // a quoted one
      "a: \"x\\\n  y\"",
      "a: {b: 1}",                      // flow mappings
      "a:\n  b: 1",                     // nested mappings
      "a:\n  - b: 1",
      "a:\n  - - x",                    // nested block lists
      "a: [[x]]",                       // nested flow lists
      "a: [x,\n  y]",                   // a flow list over two lines
      "a: [x, , y]",                    // empty flow entries
      "a: [,]",
      "a: [x: y]",
      "a: b: c",                        // a mapping where a value goes
      "a: b:",
      "a:b",                            // no mapping at all
      "- a\n- b",
      "just text",
      "# only a comment",
      "a: 1\n--- b: 2",                 // document markers and directives
      "a: 1\n...\nb: 2",
      "%YAML 1.2\n---\na: 1",
      "? a\n: b",                       // explicit keys
      "[a]: b",
      ": b",
      "\"a\":b",
      "a: 'x' y",                       // text after a quoted scalar
      "a: \"x\"#c",
      "a: \"\\x41\"",                   // escapes beyond the simplest
      "a: \"\\u00e9\"",
      "a: \"\\0\"",
      "a: @x",                          // reserved indicators
      "a: `x`",
      "a: %x",
      "a: -",
      "\ta: 1",                         // tabs where YAML counts indentation
      "a: 1\n\tb: 2",
      "a: b\n\t# c",
      "a:\n-\tx",
      "a:\n- \t\t'x'",                  // the library fails here
      "a:\n-",                          // and here (an empty item not indented)
      "a:\n  - x\n   - y",              // items at two indentations
      "a:\n  - x\n- y",
      "a:\n  - x\n  y",
      "a: x\r",                         // a CR that ends no line
      "a: x\ry",
      std::string("\xEF\xBB\xBF") + "a: 1",  // a byte-order mark
      "a: x\xC2\x85y",                  // C1 controls, NEL among them
      "a: x\xE2\x80\xA8y",              // YAML 1.1's line separator
      "a: x\x01",                       // control characters
      "a: x\x7F",
      std::string("a: x\0y", 6),
      "a: \xFF",                        // ill-formed UTF-8
      std::string(300, 'k') + ": v",    // a long key
  };
  for (const auto& block : declined) EXPECT_FALSE(read_ordinary_yaml(block).has_value()) << block;
}

}  // namespace

}  // namespace frontmatter
