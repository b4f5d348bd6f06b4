/*
 * Covers the file layer below a repository: joining relative paths to the root, reading text,
 * replacing files atomically, and choosing file names and dates. Paths given as text pass through
 * safe_join, which refuses anything that could leave the root or reach a Windows device, and the
 * repository readers rely on that check. Failures come back as an error with a kind and a message,
 * and both are part of what is tested. The write tests also list the folder afterwards, so a
 * temporary file left behind fails them. Where Windows and other systems differ, the expectations
 * are split by platform.
 */
#include "plan/repo.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <vector>

#include "base/fileio.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// Each part is converted from UTF-8 explicitly, because on Windows a narrow string given straight
// to fs::path is read in the active code page.
fs::path join(const fs::path& root, std::initializer_list<const char*> parts) {
    fs::path result = root;
    for (const char* part : parts) result /= path_from_utf8(part);
    return result;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(path_to_string(entry.path().filename()));
    // A directory iterator has no fixed order, so the names are sorted to make lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// The length is compared first, since the subtraction would wrap around for a text shorter than
// the tail.
bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// substr shortens the count to what is there, so a text shorter than the head simply compares
// unequal.
bool starts_with(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// A backslash separates on every platform, and empty or single-dot parts vanish. Only a part that
// is exactly two dots climbs, so ..a and b.. are ordinary names.
TEST(SafeJoin, AcceptsPlainNamesAndDots) {
    testutil::TempDir dir;
    const fs::path root = dir.path();
    const struct {
        const char* relative;
        fs::path expected;
    } cases[] = {
        {"", root},
        {".", root},
        {"a", join(root, {"a"})},
        {"./a/./b", join(root, {"a", "b"})},
        {"a\\b", join(root, {"a", "b"})},
        {"a//b/", join(root, {"a", "b"})},
        {"..a/b..", join(root, {"..a", "b.."})},
        {"\xC3\xA4/\xE6\x97\xA5.md", join(root, {"\xC3\xA4", "\xE6\x97\xA5.md"})},
    };
    for (const auto& c : cases) {
        const auto joined = safe_join(root, c.relative);
        ASSERT_TRUE(joined.has_value()) << c.relative << ": " << joined.error().message;
        EXPECT_EQ(*joined, c.expected) << c.relative;
    }
}

// Two dots are refused wherever they stand, even in a/../b, which would end inside the root.
// Rooted paths must be caught before joining, because appending one to an fs::path can replace the
// root instead of extending it. A colon is refused in every position, as it can name a drive or an
// alternate stream.
TEST(SafeJoin, RefusesTraversalRootsDrivesAndColons) {
    const char* const cases[] = {
        "..",
        "../x",
        "a/../b",
        "a/..",
        "a\\..\\..\\b",
        "/etc/x",
        "\\x",
        "/",
        "C:x",
        "C:\\x",
        "C:/x",
        "c:",
        "\\\\server\\share\\x",
        "//server/share/x",
        "\\\\?\\C:\\x",
        "a/name:stream",
        "a.md:$DATA",
        "a/b:",
        "a/:b",
    };
    testutil::TempDir dir;
    for (const char* relative : cases) {
        const auto joined = safe_join(dir.path(), relative);
        ASSERT_FALSE(joined.has_value()) << relative;
        EXPECT_EQ(joined.error().kind, RepoErrorKind::Invalid) << relative;
        EXPECT_EQ(joined.error().message,
                  "\u201C" + std::string(relative) + "\u201D isn't a path inside the repo");
    }
}

TEST(SafeJoin, RefusesDeviceNamesInEveryComponent) {
    // On Windows opening any of these reaches a device, not a file, wherever it stands.
    testutil::TempDir dir;
    // The part up to the first dot decides, in any case and with spaces before the dot ignored, so
    // prn.tar.gz and nul .md are both refused. The superscript digit in com¹ counts like a plain
    // one. The message quotes the offending component as well as the full path.
    const struct {
        const char* relative;
        const char* part;
    } cases[] = {
        {"a/CON", "CON"},
        {"notes/NUL.md", "NUL.md"},
        {"COM1.txt", "COM1.txt"},
        {"lpt9/x.md", "lpt9"},
        {"aux", "aux"},
        {"a\\prn.tar.gz", "prn.tar.gz"},
        {"conin$", "conin$"},
        {"nul .md", "nul .md"},
        {"com\xC2\xB9", "com\xC2\xB9"},
    };
    for (const auto& c : cases) {
        const auto joined = safe_join(dir.path(), c.relative);
        ASSERT_FALSE(joined.has_value()) << c.relative;
        EXPECT_EQ(joined.error().kind, RepoErrorKind::Invalid);
        EXPECT_EQ(joined.error().message, "\u201C" + std::string(c.relative) +
                                              "\u201D uses \u201C" + c.part +
                                              "\u201D, a name Windows keeps for a device");
    }
    // Near misses have to stay usable: a device name counts only as the whole stem, and com10 has
    // one digit too many.
    for (const char* fine : {"console.md", "com10.txt", "nul-1.md", "my con.txt", "a/conx/b"})
        EXPECT_TRUE(safe_join(dir.path(), fine).has_value()) << fine;
}

TEST(SafeJoin, ResolveAndReadGoThroughTheJoin) {
    testutil::TempDir dir;
    testutil::write_file(dir / "plans/a.md", "hello");
    auto repo = open_repo(dir.path());
    ASSERT_TRUE(repo.has_value());
    const auto text = read_repo_file(*repo, "plans\\a.md");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "hello");
    // The error is read without a check first, so this line relies on the read being refused.
    EXPECT_EQ(read_repo_file(*repo, "../a.md").error().kind, RepoErrorKind::Invalid);

    const auto resolved = resolve_repo_path(*repo, "plans/a.md");
    ASSERT_TRUE(resolved.has_value());
    // The result is built on the opened repository's root, which is canonical, and not on the path
    // the test passed in.
    EXPECT_EQ(*resolved, path_to_string(repo->root() / "plans" / "a.md"));
    EXPECT_FALSE(resolve_repo_path(*repo, "C:x").has_value());
}

TEST(OpenRepo, OpensAFolderCanonicallyAndRefusesOtherPaths) {
    testutil::TempDir dir;
    fs::create_directories(dir / "repo/sub");
    auto repo = open_repo(dir / "repo/sub/..");
    ASSERT_TRUE(repo.has_value()) << repo.error().message;
    EXPECT_EQ(repo->root(), fs::canonical(dir / "repo"));
    const Repo copy = *repo;
    // The addresses are compared, not the values: a copy shares the root object with the Repo it
    // came from.
    EXPECT_EQ(&copy.root(), &repo->root());

    testutil::write_file(dir / "file.txt", "x");
    for (const fs::path& path : {dir / "file.txt", dir / "missing"}) {
        const auto refused = open_repo(path);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, RepoErrorKind::NotFound);
        // The message shows the path as the caller gave it, for an ordinary file and a missing
        // path alike.
        EXPECT_EQ(display_repo_error(refused.error()), path_to_string(path) + " isn't a folder.");
    }
}

// The result is made only of plain names joined by forward slashes. Dots are dropped and not
// resolved, so a/../b gives a/b.
TEST(RepoRelativePath, KeepsOnlyPlainNamesBelowTheRoot) {
    testutil::TempDir dir;
    const fs::path root = dir.path();
    EXPECT_EQ(repo_relative_path(root, root), "");
    EXPECT_EQ(repo_relative_path(root, join(root, {"a", "b.md"})), "a/b.md");
    EXPECT_EQ(repo_relative_path(root, join(root, {".", "a", "..", "b"})), "a/b");
    EXPECT_EQ(repo_relative_path(root, root / path_from_utf8("\xC3\xA4") / "x"), "\xC3\xA4/x");
#ifdef _WIN32
    // A path outside the root gives no error: its drive and root are dropped and its names remain,
    // so the result alone doesn't show that a file lies in the repository.
    EXPECT_EQ(repo_relative_path(root, fs::path(L"D:\\other\\x.md")), "other/x.md");
    // A lone surrogate has no UTF-8 form, so that component is left out and only b remains.
    EXPECT_EQ(repo_relative_path(root, root / std::wstring{L'a', wchar_t(0xD800)} / L"b"), "b");
#else
    EXPECT_EQ(repo_relative_path(root, "/other/x.md"), "other/x.md");
    // The byte FF never occurs in UTF-8, so the component that holds it is left out.
    EXPECT_EQ(repo_relative_path(root, root / "a\xFF" / "b"), "b");
#endif
}

// Text conversion for display replaces what it can't encode with U+FFFD, where repo_relative_path
// drops the whole component. Such a name therefore doesn't convert back to the same path.
TEST(PathText, RoundTripsUtf8AndReplacesInvalidNames) {
    const std::string text = "\xC3\xA4\xE6\x97\xA5\xF0\x9F\x98\x80.md";
    EXPECT_EQ(path_to_string(path_from_utf8(text)), text);
#ifdef _WIN32
    EXPECT_EQ(path_to_string(fs::path(std::wstring{L'a', wchar_t(0xDC00)})), "a\xEF\xBF\xBD");
#else
    EXPECT_EQ(path_to_string(fs::path("a\xFF")), "a\xEF\xBF\xBD");
#endif
}

TEST(ReadTextFile, ReadsUtf8AndReportsFailuresForThePath) {
    testutil::TempDir dir;
    testutil::write_file(dir / "ok.md", "caf\xC3\xA9\r\n");
    // E9 is é in Latin-1, but in UTF-8 it starts a sequence that never follows here.
    testutil::write_file(dir / "bad.md", "caf\xE9");
    const auto ok = read_text_file(dir / "ok.md");
    ASSERT_TRUE(ok.has_value());
    // Line endings come back as they are stored, with no conversion of CRLF.
    EXPECT_EQ(*ok, "caf\xC3\xA9\r\n");

    const auto bad = read_text_file(dir / "bad.md");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, RepoErrorKind::Io);
    EXPECT_EQ(bad.error().message,
              path_to_string(dir / "bad.md") + ": the file isn't valid UTF-8 text");

    // Not-found is error 2 on both platforms (ENOENT, ERROR_FILE_NOT_FOUND).
    const auto missing = read_text_file(dir / "missing.md");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, RepoErrorKind::Io);
    const std::string& message = missing.error().message;
    const std::string head = path_to_string(dir / "missing.md") + ": ";
    EXPECT_TRUE(starts_with(message, head)) << message;
    EXPECT_TRUE(ends_with(message, " (os error 2)")) << message;
    // There must be some system text between the path and the error number.
    EXPECT_GT(message.size(), head.size() + std::string(" (os error 2)").size()) << message;
    // Windows ends its system messages with a line break, which must not reach the message.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;

    EXPECT_EQ(read_text_file(dir.path()).error().kind, RepoErrorKind::Io);
}

TEST(ReadFileHead, ReturnsTheLongestValidPrefix) {
    testutil::TempDir dir;
    // é takes bytes 4096 and 4097. A limit of 4096 cuts it in half, so the result falls back to
    // the 4095 letters; a limit of 4097 keeps it whole.
    testutil::write_file(dir / "cut.md", std::string(4095, 'a') + "\xC3\xA9" + "tail");
    testutil::write_file(dir / "invalid.md", "ab\xFFz");
    testutil::write_file(dir / "short.md", "short");
    EXPECT_EQ(read_file_head(dir / "cut.md", 4096), std::string(4095, 'a'));
    EXPECT_EQ(read_file_head(dir / "cut.md", 4097), std::string(4095, 'a') + "\xC3\xA9");
    // Reading stops at the first invalid byte, and the valid z behind it isn't picked up again.
    EXPECT_EQ(read_file_head(dir / "invalid.md", 4096), "ab");
    EXPECT_EQ(read_file_head(dir / "short.md", 4096), "short");
    // A missing file gives no value, which keeps it apart from a file whose head is empty.
    EXPECT_EQ(read_file_head(dir / "missing.md", 4096), std::nullopt);
}

TEST(WriteAtomic, CreatesFoldersReplacesTargetsAndLeavesNoTemporary) {
    testutil::TempDir dir;
    const fs::path target = dir / "new/folder/README.md";
    ASSERT_TRUE(write_atomic(target, "one").has_value());
    EXPECT_EQ(testutil::read_file(target), "one");
    ASSERT_TRUE(write_atomic(target, "two").has_value());
    // Writing the same text again has to succeed like any other write.
    ASSERT_TRUE(write_atomic(target, "two").has_value());
    EXPECT_EQ(testutil::read_file(target), "two");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"README.md"});

    const fs::path unicode = dir / "\xC3\xA4\xE6\x97\xA5.md";
    ASSERT_TRUE(write_atomic(unicode, "x").has_value());
    EXPECT_EQ(testutil::read_file(unicode), "x");
}

TEST(WriteAtomic, NeverWritesThroughWhatHoldsTheTemporaryName) {
    // A repository can commit a link at the temporary name; following it would overwrite the
    // file it points to and leave the target a link to that file. Wine shows only a link to a
    // folder as one.
    testutil::TempDir dir;
    testutil::TempDir outside;
    testutil::write_file(outside / "victim.txt", "precious");
    testutil::write_file(outside / "folder/kept.txt", "kept");
    // A folder at the temporary name needs no link support, so this case can be set up everywhere.
    fs::create_directories(dir / ".c.md.quorbel-tmp");
    testutil::Links links;
    std::vector<std::string> names = {"c.md"};
    if (links.make(outside / "folder", dir / ".b.md.quorbel-tmp")) names.push_back("b.md");
    if (!testutil::under_wine() && links.make(outside / "victim.txt", dir / ".a.md.quorbel-tmp"))
        names.push_back("a.md");
    // Only c.md is left when no link could be made, and the test would then not show what it is
    // for.
    if (names.size() == 1) GTEST_SKIP() << "links can't be made here";

    std::vector<std::string> expected;
    for (const std::string& name : names) {
        testutil::write_file(dir / name, "old");
        ASSERT_TRUE(write_atomic(dir / name, "new").has_value()) << name;
        EXPECT_EQ(testutil::read_file(dir / name), "new") << name;
        EXPECT_FALSE(is_link(dir / name)) << name;
        // What held the temporary name must still be there afterwards. Together with the final
        // listing this shows that the write neither removed it nor left a temporary of its own
        // under another name.
        expected.push_back("." + name + ".quorbel-tmp");
        expected.push_back(name);
    }
    EXPECT_EQ(testutil::read_file(outside / "victim.txt"), "precious");
    EXPECT_EQ(names_in(outside / "folder"), std::vector<std::string>{"kept.txt"});
    EXPECT_TRUE(fs::is_empty(dir / ".c.md.quorbel-tmp"));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

// The first file operation fails while the temporary is written, the second at the rename. The
// message names the path of the step that failed: .a.md.quorbel-tmp for the first, a.md for the
// second.
TEST(WriteAtomic, AFailedWriteOrRenameLeavesTheTargetAndNoTemporary) {
    for (const std::error_code& error : testutil::write_failures())
        for (std::uint64_t nth : {1, 2}) {
            testutil::TempDir dir;
            testutil::write_file(dir / "a.md", "old");
            plan_file_fault(nth, error);
            const auto result = write_atomic(dir / "a.md", "new");
            // The planned fault is cleared before the first assertion, because a failing ASSERT
            // leaves the test at once and the fault would carry over into later file operations.
            plan_file_fault(0, {});
            ASSERT_FALSE(result.has_value()) << nth;
            EXPECT_EQ(result.error().kind, RepoErrorKind::Io);
            const fs::path named = nth == 1 ? dir / ".a.md.quorbel-tmp" : dir / "a.md";
            EXPECT_TRUE(starts_with(result.error().message, path_to_string(named) + ": "))
                << result.error().message;
            EXPECT_EQ(testutil::read_file(dir / "a.md"), "old");
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.md"});
        }
}

#ifdef _WIN32
TEST(WriteAtomic, AFileAnotherProgramHoldsStaysAsItWas) {
    // Opened without sharing, as an editor or a virus scanner may hold it, the target can't be
    // replaced: the write fails for the target and takes its temporary away.
    testutil::TempDir dir;
    testutil::write_file(dir / "a.md", "old");
    const HANDLE held = CreateFileW((dir / "a.md").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto result = write_atomic(dir / "a.md", "new");
    // The handle is closed before the checks: a failing ASSERT would leak it, and reading the file
    // back needs it to be free.
    CloseHandle(held);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RepoErrorKind::Io);
    EXPECT_TRUE(starts_with(result.error().message, path_to_string(dir / "a.md") + ": "))
        << result.error().message;
    EXPECT_EQ(testutil::read_file(dir / "a.md"), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.md"});
}
#endif

// A folder with content stands at the target, so the temporary can be written but not renamed over
// it.
TEST(WriteAtomic, FailedRenameLeavesTheTargetAndNothingBehind) {
    testutil::TempDir dir;
    testutil::write_file(dir / "target/inside.md", "kept");
    const auto result = write_atomic(dir / "target", "bytes");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RepoErrorKind::Io);
    EXPECT_TRUE(starts_with(result.error().message, path_to_string(dir / "target") + ": "))
        << result.error().message;
    EXPECT_TRUE(ends_with(result.error().message, ")")) << result.error().message;
    EXPECT_EQ(testutil::read_file(dir / "target/inside.md"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
}

TEST(WriteAtomic, RefusesAPathWithoutParent) {
    testutil::TempDir dir;
    // An empty path and a bare root have no folder to hold the temporary. This is refused as
    // Invalid, not Io, since the path itself is at fault.
    for (const fs::path& path : {fs::path(), dir.path().root_path()}) {
        const auto result = write_atomic(path, "x");
        ASSERT_FALSE(result.has_value()) << path_to_string(path);
        EXPECT_EQ(result.error().kind, RepoErrorKind::Invalid);
        EXPECT_EQ(result.error().message, path_to_string(path) + " has no parent folder");
    }
}

TEST(UniquePath, CountsUpFromTwoBeforeTheExtension) {
    const struct {
        std::vector<const char*> existing;
        const char* name;
        const char* expected;
    } cases[] = {
        {{}, "shot.png", "shot.png"},
        {{"shot.png"}, "shot.png", "shot-2.png"},
        {{"shot.png", "shot-2.png"}, "shot.png", "shot-3.png"},
        {{"report.pdf", "report-2.pdf"}, "report.pdf", "report-3.pdf"},
        {{"notes"}, "notes", "notes-2"},
        {{".env"}, ".env", ".env-2"},
        {{"a.tar.gz"}, "a.tar.gz", "a.tar-2.gz"},
        {{"folder/"}, "folder", "folder-2"},
        {{"\xC3\xA4.md"}, "\xC3\xA4.md", "\xC3\xA4-2.md"},
    };
    for (const auto& c : cases) {
        testutil::TempDir dir;
        // A trailing slash in the table marks an entry to create as a folder.
        for (const std::string name : c.existing) {
            if (name.back() == '/')
                fs::create_directories(dir / name);
            else
                testutil::write_file(dir / name, "");
        }
        EXPECT_EQ(unique_path(dir.path(), c.name), dir.path() / path_from_utf8(c.expected))
            << c.name;
    }
}

// Forbidden and control characters become one dash each, and dots and white space are trimmed at
// both ends, including U+3000 and U+00A0. A name with nothing left becomes file. Device names get
// an underscore in front, by the same rules that safe_join uses to refuse them.
TEST(SanitizeFileName, ReplacesTrimsShortensAndAvoidsDeviceNames) {
    // The limit is 120 bytes with the extension included: 200 letters and .png leave 116 letters
    // plus the 4 bytes of .png. An extension too long to keep is cut like the rest, as the row
    // with 130 x shows.
    const std::string long_stem(200, 'a');
    std::string accented;
    // These 100 letters take 200 bytes. With .png the name has just 104 characters, so its
    // shortening proves that bytes are counted; 116 bytes hold 58 whole letters.
    for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";
    const struct {
        // A std::string, because one row contains a zero byte that would end a C string early.
        std::string name;
        std::string expected;
    } cases[] = {
        {"a/b:c?.png", "a-b-c-.png"},
        {"x*y<z>w|v\"u\\t", "x-y-z-w-v-u-t"},
        {"  .hidden. ", "hidden"},
        {"...", "file"},
        {"", "file"},
        {" . ", "file"},
        {"a\tb\nc.txt", "a-b-c.txt"},
        {std::string("a\0b", 3), "a-b"},
        {"del\x7F\xC2\x85\xC2\x9F", "del---"},
        {"\xE3\x80\x80name\xC2\xA0", "name"},
        {"\xC3\xA9p\xC3\xA9\x65 \xE6\x97\xA5\xE6\x9C\xAC.txt",
         "\xC3\xA9p\xC3\xA9\x65 \xE6\x97\xA5\xE6\x9C\xAC.txt"},
        {long_stem + ".png", std::string(116, 'a') + ".png"},
        {std::string(120, 'b'), std::string(120, 'b')},
        {std::string(121, 'b'), std::string(120, 'b')},
        {accented + ".png", accented.substr(0, 116) + ".png"},
        {"a." + std::string(130, 'x'), "a." + std::string(118, 'x')},
        // Windows device names, with or without extension and in any case.
        {"nul.txt", "_nul.txt"},
        {"con.txt", "_con.txt"},
        {"CON", "_CON"},
        {"Prn.tar.gz", "_Prn.tar.gz"},
        {"aux", "_aux"},
        {"com0", "_com0"},
        {"COM1.log", "_COM1.log"},
        {"com4.txt", "_com4.txt"},
        {"Com9", "_Com9"},
        {"lpt0.x", "_lpt0.x"},
        {"LPT9", "_LPT9"},
        {"com\xC2\xB9.txt", "_com\xC2\xB9.txt"},
        {"LPT\xC2\xB2", "_LPT\xC2\xB2"},
        {"lpt\xC2\xB3.md", "_lpt\xC2\xB3.md"},
        {"conin$", "_conin$"},
        {"CONOUT$.txt", "_CONOUT$.txt"},
        {"nul .txt", "_nul .txt"},
        {"console.txt", "console.txt"},
        {"com10.txt", "com10.txt"},
        {"com.txt", "com.txt"},
        {"lpt\xC2\xB4", "lpt\xC2\xB4"},
        {"nul-1.txt", "nul-1.txt"},
        {"my con.txt", "my con.txt"},
        // Bidirectional embeddings, overrides and isolates, which can show exe.png as gnp.exe.
        {"\xE2\x80\xAEgnp.exe", "-gnp.exe"},
        {"a\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
         "b.txt",
         "a-----b.txt"},
        {"a\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
         "b.txt",
         "a----b.txt"},
        {"a\xE2\x80\xA9\xE2\x81\xAA"
         "b",
         "a\xE2\x80\xA9\xE2\x81\xAA"
         "b"},
    };
    // The bidirectional ranges are U+202A to U+202E and U+2066 to U+2069. The last row holds their
    // neighbours U+2029 and U+206A, which stay.
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.name), c.expected) << c.name;
}

TEST(Today, UsesATenByteOverrideUnchecked) {
    {
        // No such day exists: only the length of the override is checked, so a wrong value of ten
        // bytes is used as it stands.
        testutil::ScopedEnv fixed("QUORBEL_TODAY", "2024-02-30");
        EXPECT_EQ(today(), "2024-02-30");
    }
    // Eight bytes, no value and eleven bytes all fall back to the current date.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>("2024-2-3"), std::optional<std::string>(),
          std::optional<std::string>("2024-02-300")}) {
        testutil::ScopedEnv other("QUORBEL_TODAY", value);
        const std::string date = today();
        // The length is settled first, as the loop expects dashes at positions 4 and 7 and digits
        // elsewhere.
        ASSERT_EQ(date.size(), 10u) << date;
        for (std::size_t i = 0; i < date.size(); ++i)
            EXPECT_TRUE(i == 4 || i == 7 ? date[i] == '-' : std::isdigit(date[i])) << date;
        // The epoch date would mean that the clock was never read.
        EXPECT_NE(date, "1970-01-01");
    }
}

}  // namespace
