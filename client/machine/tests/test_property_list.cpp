#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "quorvanta/machine/property_list.hpp"
#include "scan_fixture.hpp"

namespace quorvanta::machine {
namespace {

using Kind = PlistValue::Kind;

TEST(XmlPropertyList, ReadsEveryKindOfValue) {
  const auto value = parse_property_list(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<!-- written by hand -->\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "  <key>CFBundleName</key><string>Tom &amp; Jerry &lt;3 &#x263A;&#65;</string>\n"
      "  <key>Empty</key><string/>\n"
      "  <key>Spaces</key><string>  padded  </string>\n"
      "  <key>CData</key><string><![CDATA[a<b>&c]]></string>\n"
      "  <key>Count</key><integer> -42 </integer>\n"
      "  <key>Ratio</key><real>2.5</real>\n"
      "  <key>Yes</key><true/>\n  <key>No</key><false/>\n"
      "  <key>When</key><date>2024-05-01T12:00:00Z</date>\n"
      "  <key>Blob</key><data>\n  aGVs\n  bG8=\n  </data>\n"
      "  <key>List</key><array><string>one</string><dict/><array/></array>\n"
      "  <key>Twice</key><string>first</string>\n"
      "  <key>Twice</key><string>second</string>\n"
      "</dict>\n</plist>\n");
  ASSERT_TRUE(value) << value.error();
  ASSERT_EQ(value->kind, Kind::Dictionary);
  EXPECT_EQ(*value->string_at("CFBundleName"),
            "Tom & Jerry <3 \xE2\x98\xBA"
            "A");
  EXPECT_EQ(*value->string_at("Empty"), "");
  EXPECT_EQ(*value->string_at("Spaces"), "  padded  ");
  EXPECT_EQ(*value->string_at("CData"), "a<b>&c");
  EXPECT_EQ(value->find("Count")->integer, -42);
  EXPECT_EQ(value->find("Ratio")->real, 2.5);
  EXPECT_TRUE(value->find("Yes")->boolean);
  EXPECT_EQ(value->find("No")->kind, Kind::Boolean);
  EXPECT_FALSE(value->find("No")->boolean);
  EXPECT_EQ(value->find("When")->kind, Kind::Date);
  EXPECT_EQ(value->find("When")->text, "2024-05-01T12:00:00Z");
  EXPECT_EQ(value->find("Blob")->kind, Kind::Data);
  EXPECT_EQ(value->find("Blob")->text, "hello");
  const PlistValue* list = value->find("List");
  ASSERT_EQ(list->kind, Kind::Array);
  ASSERT_EQ(list->items.size(), 3U);
  EXPECT_EQ(list->items[1].kind, Kind::Dictionary);
  EXPECT_EQ(list->items[2].kind, Kind::Array);
  // Repeated keys: the last one counts.
  EXPECT_EQ(*value->string_at("Twice"), "second");
  // Lookups of another kind or of a missing key find nothing.
  EXPECT_EQ(value->string_at("Count"), nullptr);
  EXPECT_EQ(value->find("Missing"), nullptr);
  EXPECT_EQ(list->find("one"), nullptr);
}

TEST(XmlPropertyList, RefusesMalformedDocuments) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"only a prolog", "<?xml version=\"1.0\"?>"},
      {"unterminated string", "<plist><string>abc</plist>"},
      {"mismatched end", "<plist><dict></array></plist>"},
      {"key without value", "<plist><dict><key>a</key></dict></plist>"},
      {"value without key", "<plist><dict><string>a</string></dict></plist>"},
      {"unknown element", "<plist><blob/></plist>"},
      {"nested element in text", "<plist><string>a<b/></string></plist>"},
      {"bad integer", "<plist><integer>12ab</integer></plist>"},
      {"integer too large", "<plist><integer>99999999999999999999</integer></plist>"},
      {"bad real", "<plist><real></real></plist>"},
      {"bad base64", "<plist><data>a!==</data></plist>"},
      {"unknown entity", "<plist><string>&nbsp;</string></plist>"},
      {"content after the document", "<plist><true/></plist><plist/>"},
      {"empty plist", "<plist/>"},
      {"internal subset", "<!DOCTYPE plist [<!ENTITY x \"y\">]><plist><true/></plist>"},
      {"nested too deeply", std::string(5000, '<') + "array>"},
      {"binary header of another version", "bplist01" + std::string(64, '\0')},
  };
  for (const auto& c : cases) {
    const auto value = parse_property_list(c.text);
    EXPECT_FALSE(value) << c.what;
    if (!value) {
      EXPECT_TRUE(value.error().starts_with("plist: ")) << c.what << ": " << value.error();
    }
  }
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "<array>";
  EXPECT_FALSE(parse_property_list("<plist>" + deep));
}

TEST(BinaryPropertyList, ReadsEveryKindOfValue) {
  BinaryPlist plist;
  // 0: the top dictionary with 9 entries: keys 1..9, values 10..18.
  std::string dict = raw({0xD9});
  for (int i = 1; i <= 18; ++i) dict += static_cast<char>(i);
  plist.objects = {
      dict,
      ascii("Program"),
      ascii("Args"),
      ascii("Disabled"),
      ascii("RunAtLoad"),
      ascii("Small"),
      ascii("Big"),
      ascii("Ratio"),
      ascii("When"),
      ascii("Name"),
      ascii("/Applications/Tool.app/Contents/MacOS/tool"),
      raw({0xA2, 19, 20}),
      raw({0x09}),
      raw({0x08}),
      raw({0x10, 0x7F}),
      raw({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
      raw({0x23, 0x40, 0x04, 0, 0, 0, 0, 0, 0}),
      // 2024-05-01T12:00:00Z is 736257600 s after 2001-01-01.
      raw({0x33, 0x41, 0xC5, 0xF1, 0x33, 0x20, 0, 0, 0}),
      // "Zoë ☺" and a surrogate pair (U+1F600) in UTF-16BE.
      raw({0x67, 0, 'Z', 0, 'o', 0, 0xEB, 0, ' ', 0x26, 0x3A, 0xD8, 0x3D, 0xDE, 0x00}),
      ascii("--flag"),
      raw({0x4F, 0x10, 0x03, 'a', 'b', 'c'}),
  };
  const auto value = parse_property_list(plist.bytes());
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value->string_at("Program"), "/Applications/Tool.app/Contents/MacOS/tool");
  const PlistValue* args = value->find("Args");
  ASSERT_EQ(args->kind, Kind::Array);
  ASSERT_EQ(args->items.size(), 2U);
  EXPECT_EQ(args->items[0].text, "--flag");
  EXPECT_EQ(args->items[1].kind, Kind::Data);
  EXPECT_EQ(args->items[1].text, "abc");
  EXPECT_TRUE(value->find("Disabled")->boolean);
  EXPECT_FALSE(value->find("RunAtLoad")->boolean);
  EXPECT_EQ(value->find("Small")->integer, 127);
  EXPECT_EQ(value->find("Big")->integer, -2);
  EXPECT_EQ(value->find("Ratio")->real, 2.5);
  EXPECT_EQ(value->find("When")->kind, Kind::Date);
  EXPECT_EQ(value->find("When")->text, "2024-05-01T12:00:00Z");
  EXPECT_EQ(*value->string_at("Name"), "Zo\xC3\xAB \xE2\x98\xBA\xF0\x9F\x98\x80");

  // Two-byte offsets give the same tree.
  const auto wide = parse_property_list(plist.bytes(0, 2));
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(*wide->string_at("Name"), *value->string_at("Name"));
}

TEST(BinaryPropertyList, RefusesBadCountsAndReferencesWithoutAllocating) {
  const auto one = [](std::string object) {
    BinaryPlist p;
    p.objects = {std::move(object)};
    return p;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  BinaryPlist cycle;
  cycle.objects = {raw({0xA1, 0})};
  // Each array holds the next one twice: 2^60 paths through 60 objects.
  BinaryPlist doubling;
  for (int i = 0; i < 60; ++i) doubling.objects.push_back(i < 59 ? raw({0xA2, i + 1, i + 1}) : ascii("leaf"));
  BinaryPlist top_out_of_range = one(raw({0x09}));
  top_out_of_range.top = 3;
  const Case cases[] = {
      {"too short", "bplist00"},
      {"huge array count", one(raw({0xAF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})).bytes()},
      {"huge dictionary count", one(raw({0xDF, 0x12, 0xFF, 0xFF, 0xFF, 0xF0, 0})).bytes()},
      {"huge string length", one(raw({0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})).bytes()},
      {"huge UTF-16 length", one(raw({0x6F, 0x12, 0x40, 0, 0, 0, 'a'})).bytes()},
      {"string past the objects", one(raw({0x55, 'a', 'b'})).bytes()},
      {"bad length marker", one(raw({0x5F, 0x20, 1})).bytes()},
      {"huge object count", one(raw({0x09})).bytes(0xFFFFFFFFFFFFFFFFULL)},
      {"reference out of range", one(raw({0xA1, 7})).bytes()},
      {"top out of range", top_out_of_range.bytes()},
      {"array holding itself", cycle.bytes()},
      {"shared objects expanding", doubling.bytes()},
      {"non-string key", one(raw({0xD1, 0, 0})).bytes()},
      {"null object", one(raw({0x00})).bytes()},
      {"bad integer width", one(raw({0x15, 1})).bytes()},
  };
  for (const Case& c : cases) {
    const auto value = parse_property_list(c.bytes);
    EXPECT_FALSE(value) << c.what;
  }
  // A trailer whose offsets table lies outside the file.
  std::string bad_table = one(raw({0x09})).bytes();
  bad_table[bad_table.size() - 1] = static_cast<char>(0x7F);
  EXPECT_FALSE(parse_property_list(bad_table));
  // Offsets pointing into the trailer or the header.
  std::string bad_offset = one(raw({0x09})).bytes();
  bad_offset[9] = 2;
  EXPECT_FALSE(parse_property_list(bad_offset));
}

TEST(PropertyListFiles, XmlOnlyRefusesTheBinaryFormAndFilesAreReadEitherWay) {
  ScanFixture fs;
  BinaryPlist plist;
  plist.objects = {raw({0xD1, 1, 2}), ascii("CFBundleName"), ascii("Tool")};
  fs.write("bin.plist", plist.bytes());
  fs.write("xml.plist", "<plist><dict><key>CFBundleName</key><string>Tool</string></dict></plist>");
  fs.write("bad.plist", "<plist><dict>");
  EXPECT_FALSE(parse_xml_property_list(plist.bytes()));
  EXPECT_TRUE(parse_xml_property_list("<plist><true/></plist>"));
  for (const char* name : {"bin.plist", "xml.plist"}) {
    const auto value = read_property_list(fs.root / name);
    ASSERT_TRUE(value) << name;
    EXPECT_EQ(*value->string_at("CFBundleName"), "Tool");
  }
  EXPECT_FALSE(read_property_list(fs.root / "bad.plist"));
  EXPECT_FALSE(read_property_list(fs.root / "missing.plist"));
  EXPECT_FALSE(read_property_list(fs.root));  // a folder
  ASSERT_EQ(::mkfifo((fs.root / "pipe.plist").c_str(), 0600), 0);
  EXPECT_FALSE(read_property_list(fs.root / "pipe.plist"));  // refused, not waited on
  EXPECT_FALSE(read_whole_file(fs.root / "xml.plist", 10));
}

}  // namespace
}  // namespace quorvanta::machine
