// The plug-in's version note: the build puts it into extramenu.so.0, the host reads it from
// the file as data (extramenu-host --version), and a malformed file yields no version.
#include "pluginversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "testsupport.h"

namespace {

using testsupport::TempDir;

// One note: owner (without its NUL), type, description bytes as they are.
struct Note {
  std::string owner;
  std::uint32_t type;
  std::string desc;
};

struct ElfShape {
  bool wide = true;
  bool big = false;
  std::uint64_t noteAlign = 4;
};

void put(std::string& out, std::size_t at, std::uint64_t value, std::size_t size, bool big) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t shift = 8 * (big ? size - 1 - i : i);
    out[at + i] = static_cast<char>((value >> shift) & 0xff);
  }
}

// The notes as a PT_NOTE segment holds them.
std::string noteBytes(const std::vector<Note>& notes, const ElfShape& shape) {
  std::string out;
  for (const Note& n : notes) {
    std::string head(12, '\0');
    put(head, 0, n.owner.size() + 1, 4, shape.big);
    put(head, 4, n.desc.size(), 4, shape.big);
    put(head, 8, n.type, 4, shape.big);
    out += head + n.owner + '\0';
    out.resize((out.size() + shape.noteAlign - 1) / shape.noteAlign * shape.noteAlign, '\0');
    out += n.desc;
    out.resize((out.size() + shape.noteAlign - 1) / shape.noteAlign * shape.noteAlign, '\0');
  }
  return out;
}

// A file of an ELF header, one program header (a PT_NOTE) and the segment's bytes.
std::string elfWith(const std::string& segment, const ElfShape& shape) {
  const std::size_t header = shape.wide ? 64 : 52;
  const std::size_t entry = shape.wide ? 56 : 32;
  std::string out(header + entry, '\0');
  out.replace(0, 4,
              "\x7f"
              "ELF");
  out[4] = shape.wide ? 2 : 1;
  out[5] = shape.big ? 2 : 1;
  out[6] = 1;
  const std::size_t word = shape.wide ? 8 : 4;
  put(out, shape.wide ? 32 : 28, header, word, shape.big);  // e_phoff
  put(out, shape.wide ? 54 : 42, entry, 2, shape.big);      // e_phentsize
  put(out, shape.wide ? 56 : 44, 1, 2, shape.big);          // e_phnum
  const std::size_t ph = header;
  put(out, ph, 4, 4, shape.big);  // PT_NOTE
  put(out, ph + (shape.wide ? 8 : 4), header + entry, word, shape.big);
  put(out, ph + (shape.wide ? 32 : 16), segment.size(), word, shape.big);
  put(out, ph + (shape.wide ? 48 : 28), shape.noteAlign, word, shape.big);
  return out + segment;
}

std::optional<std::string> versionIn(const std::string& file) {
  return host::versionNote([&](std::uint64_t offset, std::size_t size, std::string& out) {
    if (offset > file.size() || size > file.size() - offset) return false;
    out = file.substr(offset, size);
    return true;
  });
}

const Note buildId{"GNU", 3, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)};
const Note good{"extramenu", 1, std::string("1.2.3-rc1+b2", 13)};

TEST(PluginVersion, EveryClassAndByteOrderAndTheNoteAmongOthers) {
  for (const bool wide : {false, true}) {
    for (const bool big : {false, true}) {
      for (const std::uint64_t align : {4u, 8u}) {
        const ElfShape shape{wide, big, align};
        SCOPED_TRACE(std::to_string(wide ? 64 : 32) + (big ? " big" : " little") + " align " +
                     std::to_string(align));
        EXPECT_EQ(versionIn(elfWith(noteBytes({buildId, good}, shape), shape)), "1.2.3-rc1+b2");
      }
    }
  }
}

TEST(PluginVersion, AMalformedFileOrNoteGivesNone) {
  const ElfShape shape;
  const std::string plain = elfWith(noteBytes({good}, shape), shape);
  auto with = [](std::string file, std::size_t at, std::uint64_t value, std::size_t size) {
    put(file, at, value, size, false);
    return file;
  };
  const std::size_t ph = 64, notes = 64 + 56;
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"not ELF", "#!/bin/sh\necho hello, this is no library at all, only a script\n"},
      {"cut in its header", plain.substr(0, 40)},
      {"an unknown class", with(plain, 4, 3, 1)},
      {"no program headers", with(plain, 56, 0, 2)},
      {"program headers past the end", with(plain, 32, 1u << 30, 8)},
      {"entries too small", with(plain, 54, 8, 2)},
      {"a table larger than any plug-in's", with(with(plain, 56, 0xffff, 2), 54, 0xffff, 2)},
      {"the notes past the end", with(plain, ph + 8, 1u << 30, 8)},
      {"notes larger than any plug-in's", with(plain, ph + 32, 1u << 20, 8)},
      {"the segment cut", plain.substr(0, plain.size() - 4)},
      {"an owner's size past the notes", with(plain, notes, 0xffffffffu, 4)},
      {"a description's size past the notes", with(plain, notes + 4, 0xffffffffu, 4)},
      {"another owner", elfWith(noteBytes({{"extramenX", 1, good.desc}}, shape), shape)},
      {"an owner with more after it",
       elfWith(noteBytes({{"extramenu2", 1, good.desc}}, shape), shape)},
      {"another type", elfWith(noteBytes({{"extramenu", 2, good.desc}}, shape), shape)},
      {"no NUL at the end", elfWith(noteBytes({{"extramenu", 1, "1.2.3"}}, shape), shape)},
      {"empty", elfWith(noteBytes({{"extramenu", 1, std::string(1, '\0')}}, shape), shape)},
      {"a control byte",
       elfWith(noteBytes({{"extramenu", 1, std::string("1.2\x1b[2J", 8)}}, shape), shape)},
      {"a blank", elfWith(noteBytes({{"extramenu", 1, std::string("1.2 3", 6)}}, shape), shape)},
      {"longer than 64",
       elfWith(noteBytes({{"extramenu", 1, std::string(65, '1') + '\0'}}, shape), shape)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(versionIn(c.file), std::nullopt);
  }
  // At the limit: 64 characters are a version.
  const std::string longest(64, '9');
  EXPECT_EQ(versionIn(elfWith(noteBytes({{"extramenu", 1, longest + '\0'}}, shape), shape)),
            longest);
}

TEST(PluginVersion, TheBuiltPluginCarriesTheProjectVersion) {
  EXPECT_EQ(host::pluginVersion(testsupport::pluginPath()), EXTRAMENU_VERSION);
}

TEST(PluginVersion, OnlyARegularFileIsRead) {
  TempDir tmp;
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer would block an open for reading: refused at once.
  EXPECT_THROW(host::pluginVersion(fifo), host::StartError);
  EXPECT_THROW(host::pluginVersion(tmp.path()), host::StartError);
  EXPECT_THROW(host::pluginVersion(tmp / "missing"), host::StartError);
}

TEST(PluginVersion, TheHostPrintsItsVersionAndThePluginsOrSaysWhyNot) {
  if (!testsupport::hostAvailable()) GTEST_SKIP() << "no host program here";
  testsupport::RunSettings settings;
  settings.dump = false;
  const auto run = testsupport::runHostWith({"--version"}, settings);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("extramenu-host ") + EXTRAMENU_VERSION + "\nplug-in " +
                         EXTRAMENU_VERSION + " (" + testsupport::pluginPath() + ")\n");

  TempDir tmp;
  const auto noNote =
      testsupport::runHostWith({"--version", tmp.write("plain.so", "no library")}, settings);
  EXPECT_EQ(noNote.status, 2);
  EXPECT_EQ(noNote.out, std::string("extramenu-host ") + EXTRAMENU_VERSION + "\n");
  EXPECT_NE(noNote.err.find("carries no version note"), std::string::npos) << noNote.err;
}

}  // namespace
