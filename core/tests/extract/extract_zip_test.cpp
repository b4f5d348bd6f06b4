// Zip attachments: the listing, names in code page 437, one entry read as text, and archives
// that are broken.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>

#include "extract/extract.h"
#include "extract/extract_fixtures.h"
#include "extract/zip_archive.h"
#include "plan/repo.h"
#include "test_util.h"

namespace {

using fixtures::make_zip;
using fixtures::note_of;
using fixtures::text_of;
using fixtures::ZipFile;
using testutil::TempDir;
using testutil::write_file;

// Copies the entries out, so the result stays valid when `content` is a temporary. A note or other
// content fails the test and gives an empty list.
std::vector<ZipEntry> listing_of(const AttachmentContent& content) {
    const auto* zip = std::get_if<AttachmentZip>(&content);
    EXPECT_NE(zip, nullptr);
    return zip ? zip->entries : std::vector<ZipEntry>{};
}

// The files `unzip -l` lists: (name, length) for each line that isn't a folder.
std::vector<ZipEntry> unzip_listing(const std::string& output) {
    // The table stands between two dashed rules. The first rule sets `inside`, and the second ends
    // the loop before the totals line, which would otherwise be read as one more file.
    std::vector<ZipEntry> entries;
    std::istringstream lines(output);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.starts_with("---------")) {
            if (inside) break;
            inside = true;
            continue;
        }
        if (!inside) continue;
        std::istringstream fields(line);
        std::uint64_t length = 0;
        std::string date, time;
        fields >> length >> date >> time;
        std::string name;
        // Takes the rest of the line, so a name with spaces in it stays whole; `>>` would stop at
        // the first space. The padding in front of the name is then removed.
        std::getline(fields, name);
        name.erase(0, name.find_first_not_of(' '));
        // Folder entries end in a slash. They are dropped because the listing under test leaves
        // them out too.
        if (!name.ends_with('/')) entries.push_back({name, length});
    }
    return entries;
}

// The longest text that is shown uncut, so one added byte is enough to cross the limit.
const std::string kMiB(kTextShownLimit, 'm');

}  // namespace

TEST(ZipListing, ListsFilesInArchiveOrderWithoutFolders) {
    TempDir dir;
    // The names are deliberately out of alphabetical order, so a sorted listing would fail.
    // Folders stand both first and in the middle.
    const std::string zip = make_zip({
        {"docs/", ""},
        {"docs/readme.txt", "hello"},
        {"b.log", std::string(5000, 'b')},
        {"docs/sub/", ""},
        {"a.csv", "1,2\n"},
        {"r\u00E9sum\u00E9.md", "caf\u00E9"},
    });
    write_file(dir / "logs.zip", zip);
    // Lengths are uncompressed bytes, not characters: "café" counts 5, as its last letter takes
    // two bytes.
    const std::vector<ZipEntry> expected = {
        {"docs/readme.txt", 5}, {"b.log", 5000}, {"a.csv", 4}, {"r\u00E9sum\u00E9.md", 5}};
    EXPECT_EQ(listing_of(read_attachment_content(dir / "logs.zip")), expected);

    // unzip writes names in the encoding of the locale, so a UTF-8 one is set for this command to
    // keep the accented name comparable.
    const std::string command =
        "LC_ALL=C.UTF-8 unzip -l " + fixtures::shell_quote(path_to_string(dir / "logs.zip"));
    if (const auto output = fixtures::run_tool(command)) {
        EXPECT_EQ(unzip_listing(*output), expected) << *output;
    }
}

TEST(ZipListing, EmptyArchiveGivesAnEmptyList) {
    TempDir dir;
    write_file(dir / "empty.zip", make_zip({}));
    // The reader takes a file of no bytes for an empty archive too.
    write_file(dir / "nothing.zip", "");
    for (const char* name : {"empty.zip", "nothing.zip"}) {
        const AttachmentContent content = read_attachment_content(dir / name);
        // An archive without entries is still an archive and not a note. This has to be an ASSERT,
        // as std::get throws on any other alternative.
        ASSERT_TRUE(std::holds_alternative<AttachmentZip>(content)) << name;
        EXPECT_TRUE(std::get<AttachmentZip>(content).entries.empty()) << name;
    }
}

TEST(ZipListing, NamesWithoutTheUtf8FlagAreUtf8WhenValidElseCodePage437) {
    // The false in the third place leaves the flag off. In the first and last names the high bytes
    // don't form valid UTF-8, so code page 437 is used. The bytes of the second name would be
    // legal in either encoding, and there UTF-8 wins.
    const std::string zip = make_zip({
        {"caf\x82 \x9B\xE0.txt", "x", false},   // code page 437: é, ¢, α
        {"\xC3\xA9t\xC3\xA9.txt", "y", false},  // valid UTF-8 without the flag
        {"\xE2\x82\xAC.txt", "z", true},        // flagged UTF-8
        {"box\xC9\xCD\xBB.txt", "w", false},    // ╔═╗
    });
    const auto entries = zip_entries(zip);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    // Stops here on a wrong count, because the lines below index four entries.
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_EQ((*entries)[0].name, "caf\u00E9 \u00A2\u03B1.txt");
    EXPECT_EQ((*entries)[1].name, "\u00E9t\u00E9.txt");
    EXPECT_EQ((*entries)[2].name, "\u20AC.txt");
    EXPECT_EQ((*entries)[3].name, "box\u2554\u2550\u2557.txt");
    // An entry is found by its decoded name.
    EXPECT_EQ(read_zip_entry_text(zip, "caf\u00E9 \u00A2\u03B1.txt"), "x");
}

TEST(ZipListing, CodePage437CoversEveryByte) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::string text = cp437_to_utf8(all);
    // Control characters stay what they are and aren't turned into the symbols that code page 437
    // can show in their place.
    EXPECT_TRUE(text.starts_with("\x01\x02"));
    // The input rises one byte at a time, so three neighbouring characters found together show
    // that their bytes map in the right order.
    EXPECT_NE(text.find("\u00C7\u00FC\u00E9"), std::string::npos);  // 0x80..0x82
    EXPECT_NE(text.find("\u2261\u00B1\u2265"), std::string::npos);  // 0xF0..0xF2
    EXPECT_TRUE(text.ends_with("\u00B2\u25A0\u00A0"));              // 0xFD..0xFF
}

TEST(ZipListing, UnreadableArchivesGiveTheReadersText) {
    TempDir dir;
    // A zip's directory is at its end, so the half kept for "truncated.zip" below has lost it.
    const std::string zip = make_zip({{"a.txt", std::string(10000, 'a')}, {"b.txt", "b"}});
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated.zip", zip.substr(0, zip.size() / 2)},
        {"text.zip", "this is not a zip archive at all"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        const std::string note = note_of(read_attachment_content(dir / c.name));
        const std::string prefix = std::string(c.name) + " isn't a readable zip file: ";
        EXPECT_TRUE(note.starts_with(prefix)) << note;
        // The reason after the colon is the reader's own wording, so it just has to be present.
        EXPECT_GT(note.size(), prefix.size()) << note;
    }
}

TEST(ZipListing, AnEntryThatCantBeOpenedEndsTheListing) {
    TempDir dir;
    const std::string zip =
        make_zip({{"open.txt", "fine"}, {"secret.txt", "hidden", true, "password"}});
    // An empty result from make_zip means the archive couldn't be written, so there is nothing to
    // test with this library.
    if (zip.empty()) GTEST_SKIP() << "this libzip can't write encrypted entries";
    write_file(dir / "locked.zip", zip);
    // The listing is all or nothing: "open.txt" is fine, but the locked entry turns the whole
    // result into a note. Reading by name, below, depends just on the entry asked for, so
    // "open.txt" can still be read.
    const std::string note = note_of(read_attachment_content(dir / "locked.zip"));
    EXPECT_TRUE(note.starts_with("locked.zip isn't a readable zip file: ")) << note;
    EXPECT_FALSE(read_zip_entry_text(zip, "secret.txt").has_value());
    EXPECT_EQ(read_zip_entry_text(zip, "open.txt"), "fine");
}

TEST(ZipEntryText, ReadsTextEntriesAndRefusesOthers) {
    const std::string zip = make_zip({
        {"logs/run.txt", "line 1\nline 2\n"},
        {"bad.txt", "ok \xFF\xFE done"},
        {"blob.bin", std::string("PK\0\0binary", 10)},
        {"exact.txt", kMiB},
        {"big.txt", kMiB + "tail"},
        {"late-nul.txt", kMiB + std::string(1, '\0')},
    });
    EXPECT_EQ(read_zip_entry_text(zip, "logs/run.txt"), "line 1\nline 2\n");
    // Invalid UTF-8 is repaired here, one U+FFFD for each bad byte. What makes "blob.bin" fail
    // further down is its zero bytes.
    EXPECT_EQ(read_zip_entry_text(zip, "bad.txt"), "ok \uFFFD\uFFFD done");
    EXPECT_EQ(read_zip_entry_text(zip, "exact.txt"), kMiB);
    // Unlike the note for a plain file, this one gives neither the name nor the full size.
    EXPECT_EQ(read_zip_entry_text(zip, "big.txt"), kMiB + "\n\n[Truncated at 1 MB.]");
    // A zero byte past the first MiB isn't looked at.
    EXPECT_EQ(read_zip_entry_text(zip, "late-nul.txt"), kMiB + "\n\n[Truncated at 1 MB.]");

    EXPECT_EQ(read_zip_entry_text(zip, "blob.bin"),
              std::unexpected(std::string("\u201Cblob.bin\u201D isn't a text file.")));
    EXPECT_EQ(read_zip_entry_text(zip, "logs/missing.txt"),
              std::unexpected(std::string("\u201Clogs/missing.txt\u201D isn't in the zip file.")));
    // Names are compared with their case, so this is a missing entry just like the one before.
    EXPECT_EQ(read_zip_entry_text(zip, "LOGS/run.txt"),
              std::unexpected(std::string("\u201CLOGS/run.txt\u201D isn't in the zip file.")));
}

TEST(ZipEntryText, ReaderFailuresAreReported) {
    // Letters from a fixed-seed generator hardly repeat, so deflate can save little beyond the
    // unused bits: 26 letters need about 4.7 bits each, or some 117,000 bytes for 200,000 letters.
    // That keeps the entry long enough to be damaged at byte 50,000. The unsigned arithmetic wraps
    // by definition, so each run gets the same data.
    std::string noise;
    for (std::uint32_t x = 1; noise.size() < 200000;) {
        x = x * 1103515245 + 12345;
        noise += static_cast<char>('a' + (x >> 16) % 26);
    }
    const std::string zip = make_zip({{"data.txt", noise}});
    // Spoil the deflated data in the middle of the entry; the directory stays intact.
    ASSERT_GT(zip.size(), 100000u);
    std::string spoiled = zip;
    // XOR with a value other than zero changes each of the 60 bytes for certain, whatever it held.
    for (std::size_t i = 50000; i < 50060; ++i) spoiled[i] = static_cast<char>(spoiled[i] ^ 0x5A);
    const auto text = read_zip_entry_text(spoiled, "data.txt");
    ASSERT_FALSE(text.has_value());
    EXPECT_FALSE(text.error().empty());

    // The record that closes a zip is at least 22 bytes long, so losing 10 leaves it incomplete
    // and the directory can't be located.
    const auto truncated = read_zip_entry_text(zip.substr(0, zip.size() - 10), "data.txt");
    ASSERT_FALSE(truncated.has_value());
    EXPECT_FALSE(truncated.error().empty());
}

TEST(ZipEntry, ReadsAtMostTheCap) {
    const std::string zip = make_zip({{"a", "0123456789"}, {"a/", ""}});
    // There are three outcomes to tell apart: a failure, an entry that isn't there (nullopt) and
    // data. A failure is turned into "<failed>", which equals none of the expected values.
    const auto read = [&](const char* name, std::uint64_t cap) {
        const auto data = read_zip_entry(zip, name, cap);
        EXPECT_TRUE(data.has_value()) << name;
        return data.value_or(std::optional<std::string>("<failed>"));
    };
    // Longer data is cut at the cap without an error, so the caller can't tell from the result
    // that more was there.
    EXPECT_EQ(read("a", 4), "0123");
    EXPECT_EQ(read("a", 100), "0123456789");
    // An entry that exists gives an empty string at a cap of 0, not nullopt.
    EXPECT_EQ(read("a", 0), "");
    // A missing entry counts as success with no value here, while read_zip_entry_text reports it
    // as an error.
    EXPECT_EQ(read("b", 4), std::nullopt);
}
