// INI parser: load and dump keep comments, order and values; the dump reads
// back in Python's configparser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "iniparser.h"
#include "qx_test.h"

namespace {

// The memory stream sets buf and size only on a flush or close, so the text is read after fclose.
// The buffer comes from malloc and is the caller's to free, hence the copy into a string first.
std::string Dump(dictionary *d) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buf, &size);
  iniparser_dump_ini(d, out);
  std::fclose(out);
  std::string s(buf, size);
  std::free(buf);
  return s;
}

// Writes the text to a file in the work directory and parses that. The same name is overwritten on
// the next call, so a test may load several texts in turn. The caller owns the returned dictionary
// and ends it with iniparser_freedict.
dictionary *LoadText(const std::string &text, const std::string &name = "in.ini") {
  std::string path = qxtest::WorkDir() + "/" + name;
  EXPECT_TRUE(qxtest::WriteFile(path, text));
  return iniparser_load(path.c_str());
}

// Shared by the load test and the dump test, which both spell out its results, so a changed line
// here means changes in both. It starts with a UTF-8 byte order mark, which must not become part
// of the first comment.
const char kFile[] =
    "\xEF\xBB\xBF; head comment\n"
    "[Net]\n"
    "Host Name = \"cam one\" ;the camera\n"
    "port = 554\n"
    "port = 80\n"
    "    # indented note\n"
    "\n"
    "EmptyQ = \"\"\n"
    "single = 'a;b'\n"
    "bare = x y  ; trailing\n"
    "nothing =\n"
    "just text here\n"
    "[Video] ; section remark\n"
    "# about fps\n"
    "FPS=25\n";

TEST(IniParser, LoadsValuesCommentsAndOddLines) {
  dictionary *d = LoadText(kFile);
  ASSERT_NE(nullptr, d);
  struct {
    const char *key, *value;
  } cases[] = {
      {"net:host name", "cam one"}, {"NET:Host Name", "cam one"}, {"net:port", "554"},  // first kept
      {"net:emptyq", ""},           {"net:single", "a;b"},        {"net:bare", "x y"},
      {"net:nothing", ""},          {"video:fps", "25"},
  };
  // The default "?" tells a missing key from an empty one: "nothing =" and EmptyQ must give "",
  // and a lookup that failed would give "?".
  for (auto &c : cases) EXPECT_STREQ(c.value, iniparser_getstring(d, c.key, const_cast<char *>("?"))) << c.key;
  EXPECT_EQ(nullptr, iniparser_getstr(d, "net"));  // a section has no value
  // The section is an entry of its own, so it can be found although it has no value to return.
  EXPECT_EQ(1, iniparser_find_entry(d, "Net"));
  EXPECT_EQ(0, iniparser_find_entry(d, "net:missing"));
  EXPECT_EQ(2, iniparser_getnsec(d));
  EXPECT_STREQ("net", iniparser_getsecname(d, 0));
  EXPECT_STREQ("video", iniparser_getsecname(d, 1));
  EXPECT_EQ(nullptr, iniparser_getsecname(d, 2));
  EXPECT_EQ(554, iniparser_getint(d, "net:port", -1));
  // Without a value there is no number to convert, so the section gives the caller's default.
  EXPECT_EQ(-1, iniparser_getint(d, "net", -1));
  EXPECT_DOUBLE_EQ(25.0, iniparser_getdouble(d, "video:fps", 0));
  iniparser_freedict(d);
}

TEST(IniParser, DumpKeepsCommentsOrderAndRemarks) {
  dictionary *d = LoadText(kFile);
  ASSERT_NE(nullptr, d);
  // Names come out in lower case, the byte order mark is gone, and quotes remain only where the
  // value needs them. Names and values are padded to two columns: an empty value leaves three
  // spaces after "=", one as separator and two as padding.
  const std::string want =
      "; head comment\n"
      "[net]\n"
      "host name = cam one ;the camera\n"
      "port = 554\n"
      "    # indented note\n"
      "\r\n"  // the blank line
      "emptyq =   \n"
      "single = \"a;b\"\n"  // quoted, or it would read back as "a"
      "bare = x y ; trailing\n"
      "nothing =   \n"
      "\r\n"  // "just text here"
      "[video] ; section remark\n"
      "# about fps\n"
      "fps = 25\n";
  // The second "port" line is a key that is there already: it keeps the
  // first value and leaves nothing to write.
  std::string got = Dump(d);
  EXPECT_EQ(want, got);
  // Dumped twice through the parser: the same text.
  std::string path = qxtest::WorkDir() + "/round.ini";
  qxtest::WriteFile(path, got);
  dictionary *again = iniparser_load(path.c_str());
  // Equality here shows that the dump is stable: the lower-case names, the padding and the quotes
  // around a;b all survive a second load unchanged.
  EXPECT_EQ(got, Dump(again));
  iniparser_freedict(again);
  iniparser_freedict(d);
}

TEST(IniParser, KeysBeforeTheFirstSectionAreDumped) {
  dictionary *d = LoadText("# top\nmode = 1 ; lead\nname = x\n[s]\nk = v\n");
  ASSERT_NE(nullptr, d);
  // A key ahead of any section is stored under an empty section name, so its lookup name starts
  // with the colon.
  EXPECT_STREQ("1", iniparser_getstr(d, ":mode"));
  // The padding to two columns shows here: "mode" is long enough, "k" gets one extra space, and so
  // does each one-character value, which puts two spaces before "; lead".
  EXPECT_EQ("# top\nmode = 1  ; lead\nname = x \n[s]\nk  = v \n", Dump(d));
  iniparser_freedict(d);
  // Without sections every key is written once.
  d = LoadText("a = 1\nb = 2\n");
  EXPECT_EQ("a  = 1 \nb  = 2 \n", Dump(d));
  iniparser_freedict(d);
}

TEST(IniParser, SettersAndBooleans) {
  dictionary *d = LoadText("[s]\nk = v\nyes = Yes\nno = No\nmaybe = maybe\none = 1\nf = false\n");
  // Setting changes existing entries only. For an absent key it returns 1 and, as the next check
  // shows, creates nothing.
  EXPECT_EQ(1, iniparser_setstr(d, "s:absent", "x"));
  EXPECT_EQ(0, iniparser_find_entry(d, "s:absent"));
  // The result 1000 means that the value was already the same, while 0 means that it was replaced.
  // The key is matched without regard to case.
  EXPECT_EQ(1000, iniparser_setstr(d, "S:K", "v"));
  EXPECT_EQ(0, iniparser_setstr(d, "S:K", "w"));
  EXPECT_STREQ("w", iniparser_getstr(d, "s:k"));
  EXPECT_EQ(1, iniparser_setstr(nullptr, "s:k", "w"));
  struct {
    const char *key;
    int want;
  } bools[] = {{"s:yes", 1}, {"s:no", 0}, {"s:maybe", -7}, {"s:one", 1}, {"s:f", 0}, {"s:gone", -7}};
  // The default -7 is neither 0 nor 1, so it shows both a key that is missing and a value such as
  // "maybe" that is no boolean.
  for (auto &b : bools) EXPECT_EQ(b.want, iniparser_getboolean(d, b.key, -7)) << b.key;

  iniparser_unset(d, "S:Maybe");
  EXPECT_EQ(0, iniparser_find_entry(d, "s:maybe"));
  EXPECT_EQ(0, iniparser_add_entry(d, "New", "Key", "val"));
  // Adding only a section that exists already is accepted with 0, but the same key a second time
  // gives 1, whatever its case. A null section gives -1.
  EXPECT_EQ(0, iniparser_add_entry(d, "New", nullptr, nullptr));
  EXPECT_EQ(1, iniparser_add_entry(d, "new", "key", "again"));
  EXPECT_EQ(-1, iniparser_add_entry(d, nullptr, "k", "v"));
  // The last argument selects the place: 1 puts the comment on the lines after the entry, 2 on the
  // entry's own line, and 0 is refused with -1.
  EXPECT_EQ(0, iniparser_add_comment(d, "new", "key", "; added note\n", 1));
  EXPECT_EQ(0, iniparser_add_comment(d, "new", nullptr, "; on the section", 2));
  EXPECT_EQ(-1, iniparser_add_comment(d, "new", nullptr, "x", 0));
  std::string dump = Dump(d);
  EXPECT_NE(std::string::npos, dump.find("[new] ; on the section\nkey = val\n; added note\n")) << dump;
  iniparser_freedict(d);
}

TEST(IniParser, LongLinesAreCutAtTheFieldWidth) {
  std::string name(700, 'n'), value(900, 'v'), remark(1000, 'r');
  std::string text = "[" + std::string(1500, 's') + "]\n" + name + " = " + value + "\n" +
                     "[t]\nk = " + value.substr(0, 300) + " ;" + remark + "\n";
  dictionary *d = LoadText(text);
  ASSERT_NE(nullptr, d);
  // The section name of 1500 characters is cut to 512 and still counts as the first section.
  EXPECT_STREQ(std::string(512, 's').c_str(), iniparser_getsecname(d, 0));
  // The remark of 1000 characters after it must not shorten or damage this value, which at 300
  // characters is below the cut.
  EXPECT_EQ(value.substr(0, 300), iniparser_getstring(d, "t:k", nullptr));
  Dump(d);  // no overrun anywhere on the way out either
  iniparser_freedict(d);
}

TEST(IniParser, DumpNeedsNoSeekableStream) {
  dictionary *d = LoadText("[a] ; r1\nk = v ; r2\n");
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::string got;
  // The pipe is drained while the dump is running, so the writer cannot block on a full pipe with
  // nobody reading.
  std::thread reader([&] {
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  FILE *out = fdopen(fds[1], "w");
  iniparser_dump_ini(d, out);
  // Closing the stream closes the write end, which gives the reader its end of file. Joining first
  // would wait forever.
  std::fclose(out);
  reader.join();
  close(fds[0]);
  EXPECT_EQ("[a] ; r1\nk  = v  ; r2\n", got);
  iniparser_freedict(d);
}

TEST(IniParser, DumpReadsBackInConfigparser) {
  const std::string text =
      "# settings\n"
      "[Main]\n"
      "Title = \"Front Door\" ; shown on screen\n"
      "channels = 16\n"
      "  ; indented\n"
      "\n"
      "[net]\n"
      "host = 192.168.1.10 ; camera\n"
      "path='/onvif/device_service'\n"
      "empty = \"\"\n";
  dictionary *d = LoadText(text);
  std::string path = qxtest::WorkDir() + "/dumped.ini";
  qxtest::WriteFile(path, Dump(d));
  std::string script = qxtest::WorkDir() + "/read.py";
  // Inline remarks must be cut at ";" as the INI parser does, and interpolation is off so that a
  // "%" in a value would stay plain text.
  qxtest::WriteFile(script,
                    "import configparser, sys\n"
                    "c = configparser.ConfigParser(inline_comment_prefixes=(';',), interpolation=None)\n"
                    "c.read(sys.argv[1])\n"
                    "for s in c.sections():\n"
                    "    for k, v in c.items(s):\n"
                    "        print(s + ':' + k + '=' + v)\n");
  int status = -1;
  std::string out = qxtest::Run("/usr/bin/python3 " + script + " " + path, &status);
  ASSERT_EQ(0, status) << out;
  int lines = 0;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    at = end + 1;
    // Splitting at the first "=" keeps any later one in the value. The part before it, such as
    // "main:title", is already a lookup key for the dictionary.
    size_t eq = line.find('=');
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    EXPECT_STREQ(value.c_str(), iniparser_getstring(d, key.c_str(), const_cast<char *>("<missing>"))) << key;
    ++lines;
  }
  // Two keys in [main] and three in [net] make five. Without this count, empty output from the
  // script would pass the loop unnoticed.
  EXPECT_EQ(5, lines) << out;
  iniparser_freedict(d);
}

TEST(Dictionary, HashGrowthAndDumps) {
  EXPECT_EQ(0u, dictionary_hash(nullptr));
  // Fixed results pin the hash function itself: lookups alone would still work if storing and
  // finding changed together.
  EXPECT_EQ(0xca2e9442u, dictionary_hash("a"));
  EXPECT_EQ(0x519e91f5u, dictionary_hash("The quick brown fox jumps over the lazy dog"));

  dictionary *d = dictionary_new(10);
  ASSERT_NE(nullptr, d);
  // A request for 10 slots is raised to 512.
  EXPECT_EQ(512, d->size);
  EXPECT_EQ(-1, dictionary_set(d, "k", "v"));  // empty dictionary
  for (int i = 0; i < 1200; ++i) {
    std::string k = "key" + std::to_string(i);
    ASSERT_EQ(0, dictionary_add(d, k.c_str(), std::to_string(i * 2).c_str()));
  }
  // 1200 entries do not fit in 512 or 1024 slots, so the table has grown to 2048. The samples
  // below check that entries stored before the growth are still found.
  EXPECT_EQ(2048, d->size);
  for (int i = 0; i < 1200; i += 97)
    EXPECT_EQ(i * 2, dictionary_getint(d, ("key" + std::to_string(i)).c_str(), -1));
  // Adding refuses a name that exists and leaves its value, while modifying replaces it.
  EXPECT_EQ(-1, dictionary_add(d, "key5", "x"));
  EXPECT_EQ(0, dictionary_modify(d, "key5", "x"));
  // A name not used before is accepted here with a null value, and reading it below still gives
  // the default.
  EXPECT_EQ(0, dictionary_modify(d, "fresh", nullptr));
  EXPECT_EQ('x', dictionary_getchar(d, "key5", '?'));
  EXPECT_EQ('?', dictionary_getchar(d, "fresh", '?'));
  EXPECT_EQ(0, dictionary_setdouble(d, "key6", 2.5));
  EXPECT_DOUBLE_EQ(2.5, dictionary_getdouble(d, "key6", 0));
  // key7 was filled with 7 * 2 = 14, so this sets the same value again and reports 1000, not 0.
  EXPECT_EQ(1000, dictionary_setint(d, "key7", 14));
  dictionary_unset(d, "key7");
  EXPECT_EQ(-9, dictionary_getint(d, "key7", -9));
  dictionary_del(d);

  d = dictionary_new(0);
  char *buf = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buf, &size);
  dictionary_dump(d, out);
  dictionary_add(d, "s", nullptr);
  dictionary_add(d, "s:k", "v");
  dictionary_dump(d, out);
  iniparser_dump(d, out);
  std::fclose(out);
  // The three dumps share one stream, so their order matters: the empty dictionary, the two
  // entries with aligned names, then the INI form, where a null value is UNDEF without brackets.
  EXPECT_EQ(std::string("empty dictionary\n"
                        "                   s\t[UNDEF]\n"
                        "                 s:k\t[v]\n"
                        "[s]=UNDEF\n"
                        "[s:k]=[v]\n"),
            std::string(buf, size));
  std::free(buf);
  dictionary_del(d);
}

TEST(Dictionary, StringFunctions) {
  EXPECT_STREQ("abc d", strlwc("AbC D"));
  EXPECT_EQ(nullptr, strlwc(nullptr));
  EXPECT_STREQ("ABC", strupc("aBc"));
  char t[] = " \t x ";
  // Only leading blanks are skipped; strcrop below removes only trailing ones, and strstrip
  // removes both.
  EXPECT_STREQ("x ", strskp(t));
  EXPECT_STREQ("  x", strcrop("  x \n"));
  EXPECT_STREQ("x y", strstrip(" \tx y \r\n"));
  std::string longText(2000, 'A');
  // Input longer than 1024 characters is cut there, so 2000 characters come back as 1024.
  EXPECT_EQ(1024u, std::strlen(strlwc(longText.c_str())));
}

}  // namespace
