// The fast paths of reading a repository (the simple YAML reading, the parallel scan and list)
// against the plain ones, on generated repositories full of the cases that could tell them apart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/yaml.h"
#include "plan/classify.h"
#include "plan/discovery.h"
#include "plan/frontmatter.h"
#include "plan/item_index.h"
#include "plan/item_list.h"
#include "plan/watch.h"
#include "plan_fixture.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::write_file;

namespace {

// Builds random repositories of plans folders on disk and compares, field by field, what the scan,
// the list and the index give with what one-file-at-a-time functions give. Everything random comes
// from a fixed seed, so a failing case comes back on the next run. Scanned folders and items are
// turned into text by `describe` before they are compared, which makes a failure readable. The
// index test carries one index and one directory through a list of edits in order, so each edit
// starts from the state the one before it left behind, and the index is held against a fresh
// reading after each.
std::string show(const std::optional<std::string>& text) {
    // A present text is quoted, so that an absent one, a bare -, can't be taken for an empty text
    // or for the text "-".
    return text ? "\"" + *text + "\"" : "-";
}

// Keeps three states apart: a flag that is absent prints as -, not as no.
std::string show(const std::optional<bool>& flag) {
    return flag ? (*flag ? "yes" : "no") : "-";
}

/// Every field of an item, one per line, so that a difference names its field.
std::string describe(const Item& item) {
    // The comparisons of items below look at this text alone, so a new field of `Item` goes
    // unchecked until it is added here.
    return "path " + item.path + "\nplans_folder " + item.plans_folder + "\ntitle " + item.title +
           "\nitem_folder " + show(item.item_folder) + "\nid " + show(item.id) + "\nstatus " +
           show(item.status) + "\npriority " + show(item.priority) + "\ncreated " +
           show(item.created) + "\nupdated " + show(item.updated) + "\nimplementation " +
           show(item.implementation) + "\nfix " + show(item.fix) + "\napproved_on " +
           show(item.approved_on) + "\nchecked " + std::to_string(item.checked) + "\ntotal " +
           std::to_string(item.total) + "\nattachments " + std::to_string(item.attachment_count) +
           "\nfront matter " + (item.has_front_matter ? "yes" : "no") + "\nverified " +
           show(item.verified) + "\ndone " + show(item.done) + "\napproved " + show(item.approved) +
           "\nkind " + std::to_string(static_cast<int>(item.kind)) + "\n";
}

// The four census counts share one line in the order features, bugs, tasks, other, and the kind
// prints as its number, so a failure shows integers there.
std::string describe(const PlansFolder& r) {
    return "path " + r.path + "\nname " + r.name + "\nreason " + r.reason + "\nparent " +
           show(r.parent) + "\ndepth " + std::to_string(r.depth) + "\ncensus " +
           std::to_string(r.census.features) + " " + std::to_string(r.census.bugs) + " " +
           std::to_string(r.census.tasks) + " " + std::to_string(r.census.other) + "\nplans " +
           (r.is_plans_folder ? "yes" : "no") + "\nagents " + (r.has_agents_block ? "yes" : "no") +
           "\nkind " + std::to_string(static_cast<int>(r.kind)) + "\n";
}

// A linear congruential generator. The arithmetic wraps modulo 2^64, as unsigned types do, so a
// seed gives the same sequence on every platform, which the distributions of the standard library
// don't promise.
struct Lcg {
    std::uint64_t state;
    // Gives 0 to n - 1; n must not be zero, since it is the divisor. The shift keeps the upper 31
    // bits, because the low bits of such a generator repeat after short periods.
    std::size_t below(std::size_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((state >> 33) % n);
    }
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        // The vector must not be empty, and the reference returned points into it, so the vector
        // has to outlive its use.
        return from[below(from.size())];
    }
};

/// A front matter line or block, most of them what items hold, some what trips a parser.
const std::vector<std::string>& front_matter_pieces() {
    // Each piece ends with a newline, so pieces can be joined in any order. They are drawn with
    // repetition, so a key can also turn up twice by chance. Adding or removing a piece changes
    // what `pick` returns for a given state, and with it the repositories of all seeds.
    static const std::vector<std::string> pieces = {
        "status: open\n",
        "status: In-Progress\n",
        "status: done\n",
        "fix: fixed\n",
        "fix: wont-fix\n",
        "implementation: done\n",
        "verified: yes\n",
        "verified: true\n",
        "done: Yes\n",
        "done: no\n",
        "approved: y\n",
        "approved-on: 2026-11-16\n",
        "priority: High\n",
        "created: 2026-03-14\n",
        "created: '2026-03-15'\n",
        "updated: 2026-11-16\n",
        "title: \"Fix: the crash\"\n",
        "title: Plain title\n",
        "title: 'It''s quoted'\n",
        "title: 1.5\n",
        "title: 0x1F\n",
        "title: .inf\n",
        "title: ~\n",
        "title: yes\n",
        "title: caf\xC3\xA9 \xE2\x80\x94 menu\n",
        "title: C# notes # a comment\n",
        "title:\n  nested: mapping\n",
        "title: |\n  block text\n",
        "attachments: []\n",
        "attachments:\n  - file: images/a.png\n    kind: image\n  - file: attachments/b.log\n",
        "attachments:\n- images/a.png\n",
        "attachments: [a, b]\n",
        "attachments: none\n",
        "tags: [one, two]\n",
        "links:\n  parent: FEAT-0001\n",
        "type: feature\n",
        "type: bug\n",
        "type: task\n",
        "id: not an id\n",
        "# a comment line\n",
        "\n",
        "anchor: &a x\nalias: *a\n",
        "bad: [unclosed\n",
        "status: open\nstatus: done\n",
        "  indented: wrongly\n",
        "tab:\tvalue\n",
        "broken: \"unclosed\n",
    };
    return pieces;
}

/// A repository of three components' plans folders, each item written from random pieces; the
/// texts of the item files are returned for the YAML comparison.
std::vector<fs::path> generate_repository(const fs::path& root, std::uint64_t seed) {
    // Every draw moves the state on, so adding, dropping or reordering one draw changes everything
    // generated after it for the same seed.
    Lcg random{seed};
    std::vector<fs::path> files;
    write_file(root / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
    write_file(root / ".plans/bugs/.quorbel.toml", "kind = \"bugs\"\n");
    write_file(root / ".plans/AGENTS.md", "<!-- quorbel:begin v6 -->\nrules\n");
    write_file(root / "backend/.plans/.quorbel.toml", "kind = \"mixed\"\n");
    // A plans folder inside another one: a file below it may be met while listing either, yet must
    // end up in the list once, under one of them.
    write_file(root / "backend/.plans/sub/.quorbel.toml", "kind = \"mixed\"\n");
    write_file(root / "docs/tasks/notes.md", "# Notes\n");
    // No marker is written into `content`, though generated items go there too and the index test
    // looks for items whose plans folder it is.
    write_file(root / "content/TASK-0007-found.md", "---\nid: TASK-0007\n---\n# Found\n");
    write_file(root / "spec.md", "# The product\n");
    write_file(root / "backend/spec.md", "---\ntitle: x\n---\n# Backend\n");
    const std::vector<std::string> folders = {".plans/features", ".plans/bugs",        ".plans",
                                              "backend/.plans",  "backend/.plans/sub", "content"};
    const std::vector<std::string> kinds = {"FEAT", "BUG", "TASK"};
    const std::vector<std::string> text_names = {"README.md", "readme.md", "Readme.md", "index.md",
                                                 "INDEX.md"};
    for (int n = 0; n < 240; ++n) {
        const std::string folder = random.pick(folders);
        const std::string kind = random.pick(kinds);
        // The number runs from 1000 to 1239 and is part of the file or folder name, so no two
        // generated items share a path. The ids written by hand, such as TASK-0007 here or
        // BUG-0500 in the edits, lie outside that range.
        const std::string id = kind + "-" + std::to_string(1000 + n);
        std::string text;
        // About one text in twelve has no front matter, and of the others about one in five has no
        // id line, which leaves items that are ordered by their title.
        if (random.below(12) != 0) {
            text = "---\n";
            if (random.below(5) != 0) text += "id: " + id + "\n";
            for (std::size_t i = 0, count = random.below(7); i < count; ++i)
                text += random.pick(front_matter_pieces());
            // YAML also ends a document with three dots, so about one block in six closes that
            // way.
            text += random.below(6) == 0 ? "...\n" : "---\n";
        }
        // Markdown allows closing hashes after a heading and doesn't count them as part of its
        // text.
        if (random.below(3) != 0) text += "# Heading " + std::to_string(n) + " #\n";
        text += "\nSome body text.\n";
        for (std::size_t i = 0, boxes = random.below(5); i < boxes; ++i)
            text += random.below(2) ? "- [x] done thing\n" : "  * [ ] open thing\n";
        // A box inside a code fence is sample text in Markdown and not a task, so it could tell
        // two ways of counting boxes apart.
        if (random.below(8) == 0) text += "```\n- [ ] fenced\n```\n";
        if (random.below(4) == 0) {
            // Mixes line endings within one file. The insertion moves the newline one place on and
            // `i++` follows it, so the loop's own step then passes it; otherwise the same newline
            // would be met again. In "a\nb" the newline at 1 becomes "\r\n" at 1 and 2, and the
            // loop goes on at 3.
            for (std::size_t i = 0; i < text.size(); ++i)
                if (text[i] == '\n' && random.below(2)) text.insert(i++, "\r");
        }
        // The byte 0xFF occurs nowhere in valid UTF-8.
        if (random.below(25) == 0) text += "bad byte \xFF\n";
        // Longer than the census reads of a file, with a box past that point; or just as long.
        if (random.below(12) == 0)
            text += std::string(9000, 'x') + "\n- [x] late box\n";
        else if (random.below(25) == 0 && text.size() < 8192)
            text += std::string(8192 - text.size(), 'y');

        fs::path file;
        // Of six equally likely values two give a single file, one a file in a group folder, one a
        // file three folders down and two an item folder. The file three folders down is returned
        // as well, so its front matter takes part in the YAML comparison whether or not it is
        // listed.
        switch (random.below(6)) {
            case 0:
            case 1:
                file = root / folder / (id + "-single.md");
                break;
            case 2:
                file = root / folder / "group" / (id + "-grouped.markdown");
                break;
            case 3:
                file = root / folder / "a/b/c" / (id + "-too-deep.md");
                break;
            default: {
                const fs::path item = root / folder / (id + "-folder");
                // An item folder gets one of the five names, in varying case, so the spelling an
                // item reports can be checked against the one on disk.
                file = item / random.pick(text_names);
                if (random.below(3) == 0) {
                    write_file(item / "images/shot.png", "png");
                    write_file(item / "attachments/log.txt", "log");
                    // The hidden file lies beside a plain image, so a difference in counting
                    // attachments would show in the `attachments` line of `describe`.
                    write_file(item / "images/.hidden.png", "hidden");
                }
                if (random.below(10) == 0) write_file(item / "notes.md", "# Not the item\n");
                break;
            }
        }
        write_file(file, text);
        // Paths are kept, not texts; the first test reads the files back from disk. The files
        // written outside this loop aren't among them.
        files.push_back(file);
    }
    // If one way of reading went into these folders and the other didn't, the lists would differ
    // in length and `expect_same_items` would stop at its first check.
    for (const char* skipped : {"_archive/x.md", "images/x.md", "node_modules/x.md"})
        write_file(root / ".plans/features" / skipped, "---\nid: FEAT-9999\n---\n");
    write_file(root / ".plans/README.md", "# The plans\n");
    write_file(root / ".plans/tasks/AGENTS.md", "agents\n");
    return files;
}

/// The list through the plain functions: each folder's files one by one, each item read with
/// `item_from_file`, sorted with `compare_items`.
std::vector<Item> plain_list(const Repo& repo, const RepoScan& scan) {
    std::vector<Item> result;
    // Paths already listed, over all folders, so that an item reached through two records is kept
    // the first time.
    std::vector<std::string> seen;
    for (const PlansFolder& record : scan.folders) {
        if (!record.is_plans_folder) continue;
        const fs::path folder = *safe_join(repo.root(), record.path);
        std::vector<Item> items;
        // A file whose text can't be read leaves no item and no error here, so the fast list has
        // to drop it too.
        for (const fs::path& file : list_item_files(folder, 5000))
            if (const RepoResult<std::string> text = read_text_file(file))
                items.push_back(item_from_file(repo.root(), folder, record.kind, file, *text));
        // A stable sort keeps items that compare equal, such as two with the same title and no id,
        // in the order `list_item_files` gave them. That fixes the expected order even for ties,
        // and the fast paths must arrive at the same one.
        std::stable_sort(items.begin(), items.end(), compare_items);
        for (Item& item : items) {
            // The item's own `plans_folder` decides where it belongs: a file of
            // `backend/.plans/sub` met while listing `backend/.plans` is passed over here and
            // taken when the inner folder's turn comes.
            if (item.plans_folder != record.path) continue;
            if (std::find(seen.begin(), seen.end(), item.path) != seen.end()) continue;
            // The path is copied before the item is moved from on the next line; the other way
            // round it could be recorded empty.
            seen.push_back(item.path);
            result.push_back(std::move(item));
        }
    }
    return result;
}

/// A plans folder's census through the plain functions.
ItemCensus plain_census(const fs::path& folder) {
    ItemCensus census;
    for (const fs::path& file : list_item_files(folder, 300)) {
        // A head that can't be read counts as an empty text, so the file still enters the census,
        // unlike in `plain_list`. Some generated files are exactly 8192 bytes long, so that the
        // head ends just where the file does.
        const std::string head = read_file_head(file, 8192).value_or("");
        // The folder's real kind isn't passed on, so an item is counted by its front matter, name
        // and body.
        add_to_census(census, classify_item_kind(parse_front_matter(head), item_name_for_path(file),
                                                 front_matter_body(head), FolderKind::Other));
    }
    return census;
}

// Order counts, as items are compared position by position. The size check comes first to keep
// `plain[i]` in range; when it fails it leaves this helper, and the calling test goes on.
void expect_same_items(const std::vector<Item>& fast, const std::vector<Item>& plain) {
    ASSERT_EQ(fast.size(), plain.size());
    for (std::size_t i = 0; i < fast.size(); ++i)
        EXPECT_EQ(describe(fast[i]), describe(plain[i])) << "item " << i;
}

TEST(FastPaths, ReadTheRepositoryAsThePlainOnesDo) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir dir;
        const std::vector<fs::path> files = generate_repository(dir.path(), seed);
        const Repo repo = *open_repo(dir.path());

        const RepoScan scan = scan_repo(repo.root());
        std::size_t plans = 0;
        for (const PlansFolder& record : scan.folders) {
            // Reading a single folder by its path must find every folder the scan recorded,
            // including those that aren't plans folders.
            const RepoResult<PlansFolder> plain = plans_folder_at(repo.root(), record.path);
            ASSERT_TRUE(plain) << record.path;
            EXPECT_EQ(describe(record), describe(*plain));
            if (!record.is_plans_folder) continue;
            ++plans;
            const ItemCensus census = plain_census(*safe_join(repo.root(), record.path));
            EXPECT_EQ(record.census, census) << record.path;
        }
        // The generator writes markers into four folders, so with five or more at least one has to
        // be recognized without a marker of its own. The bound also keeps the loop from passing on
        // an empty scan.
        EXPECT_GE(plans, 5u);

        const std::vector<Item> fast = list_all_items(repo, ItemFilter::All);
        // Two empty lists would be equal too, so a fair share of the 240 generated items must
        // really be listed.
        EXPECT_GT(fast.size(), 100u);
        expect_same_items(fast, plain_list(repo, scan));
        // Listing from a scan already at hand must give what `list_all_items` gives from the
        // repository alone, and so also what the plain list gave.
        expect_same_items(list_scan_items(repo, scan, ItemFilter::All), fast);
        // Each item folder's text file is the one a listing of the folder names, spelling too.
        for (const Item& item : fast) {
            if (!item.item_folder) continue;
            const std::optional<fs::path> listed =
                find_item_text_file(*safe_join(repo.root(), *item.item_folder));
            ASSERT_TRUE(listed) << item.path;
            // Where the file system ignores case, opening README.md also succeeds for a file
            // called Readme.md. Comparing with the name from the directory listing catches a path
            // that was guessed and not read.
            EXPECT_EQ(*item.item_folder + "/" + path_to_string(listed->filename()), item.path);
        }

        std::size_t simple = 0;
        for (const fs::path& file : files) {
            const std::string text = testutil::read_file(file).value_or("");
            const std::optional<FrontMatterSpan> span = locate_front_matter(text);
            if (!span) continue;
            // The span runs from `yaml_start` up to but not including `yaml_end`, so the
            // difference is the length.
            const std::string yaml =
                text.substr(span->yaml_start, span->yaml_end - span->yaml_start);
            const std::optional<YamlValue> fast_value = parse_simple_yaml(yaml);
            // The simple parser may decline a text, which is no failure; what it accepts is what
            // must be right.
            if (!fast_value) continue;
            ++simple;
            const std::optional<YamlValue> full = parse_yaml_full(yaml);
            // The full parser must accept whatever the simple one did, so accepting broken YAML
            // such as an unclosed bracket fails here.
            ASSERT_TRUE(full) << yaml;
            // The emitted texts make a difference readable, while the comparison of the values
            // below catches one that both emit alike.
            EXPECT_EQ(emit_yaml(*fast_value), emit_yaml(*full)) << yaml;
            EXPECT_TRUE(*fast_value == *full) << yaml;
        }
        // A simple parser that declined nearly everything would pass the loop unseen. With 240
        // files it has to accept at least 49.
        EXPECT_GT(simple, files.size() / 5);
    }
}

}  // namespace

namespace {

/// Sets every file's modification time an hour back, so that their stamps are trusted.
void age_files(const fs::path& root) {
    // The file clock may have another epoch than the system clock, so the time is taken from the
    // file clock itself.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) fs::last_write_time(entry.path(), past);
}

// Compares the index with a new scan and the plain list, neither of which uses anything the index
// holds.
void expect_index_matches_a_fresh_reading(const RepoIndex& index, const Repo& repo) {
    const RepoScan scan = scan_repo(repo.root());
    ASSERT_EQ(index.scan().folders.size(), scan.folders.size());
    for (std::size_t i = 0; i < scan.folders.size(); ++i)
        EXPECT_EQ(describe(index.scan().folders[i]), describe(scan.folders[i]));
    expect_same_items(index.items(), plain_list(repo, scan));
}

// `apply` is a plain function pointer, so the lambdas can't capture and get all they need through
// the directory and the index.
struct Edit {
    const char* name;
    // the changed paths, repository-relative; empty for a full reload
    std::vector<std::string> (*apply)(const fs::path& root, const RepoIndex& index);
    // whether the index may keep what it has and reread the named files alone
    bool incremental;
};

std::string some_item(const RepoIndex& index, bool folder_item, std::size_t nth = 0) {
    // `nth` counts from zero and goes down just for items of the wanted sort, because && skips the
    // decrement for the others. With 3 it passes three matches and returns the fourth.
    for (const Item& item : index.items())
        if (item.item_folder.has_value() == folder_item && nth-- == 0) return item.path;
    // An empty path means there were too few such items; the edits rely on the seed giving enough.
    return {};
}

/// Gives items without an id, all of the plans folder with the most of them, the title lines,
/// which order them by title; the paths changed.
std::vector<std::string> retitle_items(const fs::path& root, const RepoIndex& index,
                                       const std::vector<std::string>& titles) {
    std::map<std::string, std::vector<std::string>> untitled;
    for (const Item& item : index.items())
        if (!item.id && item.has_front_matter) untitled[item.plans_folder].push_back(item.path);
    std::vector<std::string> paths;
    // The strict comparison lets the folder first in the map's order win a tie.
    for (const auto& [folder, items] : untitled)
        if (items.size() > paths.size()) paths = items;
    // ASSERT_GE would need a function returning void, so the shortage is reported here and the
    // next line cuts the paths to fit, which keeps both indexes in range.
    EXPECT_GE(paths.size(), titles.size());
    paths.resize(std::min(paths.size(), titles.size()));
    for (std::size_t n = 0; n < paths.size(); ++n) {
        const std::string text = *testutil::read_file(root / paths[n]);
        write_file(root / paths[n], set_front_matter_line(text, "title", titles[n]));
    }
    return paths;
}

TEST(RepoIndex, RefreshesToWhatAFreshReadingGives) {
    // The edits run from top to bottom on one directory, and `some_item` picks by position in the
    // current list, so inserting or moving an edit can change which files the later ones touch.
    const Edit edits[] = {
        {"an item's status",
         [](const fs::path& root, const RepoIndex& index) {
             const std::string path = some_item(index, true);
             const std::string text = *testutil::read_file(root / path);
             write_file(root / path, set_front_matter_line(text, "status", "status: done"));
             return std::vector<std::string>{path};
         },
         true},
        {"an item's title, which moves it in the order",
         [](const fs::path& root, const RepoIndex& index) {
             const std::string path = some_item(index, false, 3);
             const std::string text = *testutil::read_file(root / path);
             write_file(root / path, set_front_matter_line(text, "title", "title: aaa first"));
             return std::vector<std::string>{path};
         },
         true},
        {"an item's front matter broken, then bytes that are no UTF-8",
         [](const fs::path& root, const RepoIndex& index) {
             const std::string a = some_item(index, true, 2);
             const std::string b = some_item(index, false, 5);
             // No file comes or goes, so rereading these two is expected to be enough, though one
             // no longer parses and the other no longer decodes.
             write_file(root / a, "---\nstatus: [unclosed\n---\n# Broken\n");
             write_file(root / b, "---\ntitle: x\n---\nbad \xFF\xFE\n");
             return std::vector<std::string>{a, b};
         },
         true},
        {"a few items of one folder retitled, two of them alike, which moves them",
         [](const fs::path& root, const RepoIndex& index) {
             // The equal titles make a tie, which the index must order as the stable sort in
             // `plain_list` does.
             return retitle_items(root, index, {"title: Alike", "title: zzz last", "title: Alike"});
         },
         true},
        {"a dozen items of one folder retitled",
         [](const fs::path& root, const RepoIndex& index) {
             std::vector<std::string> titles;
             // Twelve titles from five values: t0 and t1 come three times each, t2 to t4 twice, so
             // many moved items tie with one another.
             for (int n = 0; n < 12; ++n) titles.push_back("title: t" + std::to_string(n % 5));
             return retitle_items(root, index, titles);
         },
         true},
        {"an attachment added to an item folder",
         [](const fs::path& root, const RepoIndex& index) {
             const std::string path = some_item(index, true, 4);
             // Cutting at the last slash leaves the item folder. The path reported is the image
             // and not the item's text file, so the index has to find the item it belongs to.
             const std::string added = path.substr(0, path.rfind('/')) + "/images/new.png";
             write_file(root / added, "png");
             return std::vector<std::string>{added};
         },
         true},
        {"a new item file",
         [](const fs::path& root, const RepoIndex&) {
             write_file(root / ".plans/bugs/BUG-0500-new.md", "---\nid: BUG-0500\n---\n# New\n");
             return std::vector<std::string>{".plans/bugs/BUG-0500-new.md"};
         },
         false},
        {"an item folder removed",
         [](const fs::path& root, const RepoIndex& index) {
             const std::string path = some_item(index, true, 6);
             const std::string folder = path.substr(0, path.rfind('/'));
             fs::remove_all(root / folder);
             // Names both the folder and the text file that was in it, so the batch holds a path
             // that was a directory and is gone.
             return std::vector<std::string>{folder, path};
         },
         false},
        {"an item folder's README.md beside its index.md",
         [](const fs::path& root, const RepoIndex& index) {
             for (const Item& item : index.items()) {
                 if (!item.item_folder || !item.path.ends_with("/index.md")) continue;
                 write_file(root / *item.item_folder / "README.md", "# Now the text file\n");
                 return std::vector<std::string>{*item.item_folder + "/README.md"};
             }
             // Without an index.md item the empty result turns this edit into a full reload.
             return std::vector<std::string>{};
         },
         false},
        {"a marker that makes a folder a plans folder of another kind",
         [](const fs::path& root, const RepoIndex&) {
             // The folder's kind is handed to `item_from_file`, so its items can read differently
             // though their own files stay the same.
             write_file(root / ".plans/bugs/.quorbel.toml", "kind = \"tasks\"\n");
             return std::vector<std::string>{".plans/bugs/.quorbel.toml"};
         },
         false},
        {"a new plans folder",
         [](const fs::path& root, const RepoIndex&) {
             write_file(root / "frontend/.plans/tasks/.quorbel.toml", "kind = \"tasks\"\n");
             write_file(root / "frontend/.plans/tasks/TASK-0600-x.md", "# A task\n");
             // The batch names each new folder from the top down and then the files in it.
             return std::vector<std::string>{"frontend", "frontend/.plans", "frontend/.plans/tasks",
                                             "frontend/.plans/tasks/.quorbel.toml",
                                             "frontend/.plans/tasks/TASK-0600-x.md"};
         },
         false},
        {"the census of a folder by its items' kinds",
         [](const fs::path& root, const RepoIndex& index) {
             std::vector<std::string> paths;
             for (const Item& item : index.items()) {
                 if (item.plans_folder != "content") continue;
                 // The number is taken before the path is added, so the ids run FEAT-00, FEAT-01
                 // and so on. Every item of the folder becomes a feature, which changes its census
                 // without a file being added or removed.
                 write_file(root / item.path, "---\nid: FEAT-0" + std::to_string(paths.size()) +
                                                  "\ntype: feature\n---\n");
                 paths.push_back(item.path);
             }
             return paths;
         },
         false},
        {"a full reload after a change no batch named",
         [](const fs::path& root, const RepoIndex& index) {
             const std::string path = some_item(index, false, 1);
             write_file(root / path, "---\nstatus: dropped\n---\n# Changed unseen\n");
             return std::vector<std::string>{};
         },
         false},
    };
    TempDir dir;
    generate_repository(dir.path(), 7);
    // Has to come before the first reading, since the second one is expected to reread nothing.
    age_files(dir.path());
    const Repo repo = *open_repo(dir.path());
    std::optional<RepoIndex> index = RepoIndex::read(repo);
    ASSERT_TRUE(index);
    expect_index_matches_a_fresh_reading(*index, repo);

    const std::optional<RepoIndex> again = RepoIndex::read(repo, &*index);
    EXPECT_EQ(again->files_read(), 0u) << "unchanged files are taken from the previous reading";
    expect_same_items(again->items(), index->items());

    // Files written during the test have fresh stamps, which a whole reading doesn't trust.
    std::size_t written = 0;
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        const std::vector<std::string> paths = edit.apply(dir.path(), *index);
        // Adds up the paths named so far as a bound on the files with fresh stamps. The full
        // reload names none but changes one file, hence the minimum of 1. The first three edits
        // give 1, 2 and 4.
        written += std::max<std::size_t>(paths.size(), 1);
        // An empty batch asks for a full reload. The result tells whether the index was read as a
        // whole.
        const bool whole = index->refresh(repo, paths, paths.empty());
        EXPECT_EQ(whole, !edit.incremental);
        // An incremental refresh may read no more files than its batch names; a whole one may also
        // reread what earlier edits wrote, but not the untouched, aged files.
        if (edit.incremental)
            EXPECT_LE(index->files_read(), paths.size());
        else
            EXPECT_LE(index->files_read(), written);
        expect_index_matches_a_fresh_reading(*index, repo);
    }
}

TEST(RepoIndex, ReportsProgressAndStopsWhenAsked) {
    TempDir dir;
    generate_repository(dir.path(), 11);
    const Repo repo = *open_repo(dir.path());
    std::size_t last = 0, found = 0;
    std::mutex mutex;
    IndexReadOptions options;
    // The lock and the maximum allow for calls from several threads, whose counts may arrive out
    // of order.
    options.progress = [&](std::size_t read, std::size_t total) {
        std::lock_guard lock(mutex);
        last = std::max(last, read);
        found = total;
    };
    const std::optional<RepoIndex> index = RepoIndex::read(repo, nullptr, options);
    ASSERT_TRUE(index);
    EXPECT_GT(found, index->items().size() / 2);
    // The highest count reported must reach the total, so progress doesn't end short of it.
    EXPECT_EQ(last, found);

    std::stop_source stop;
    // The stop is requested before the reading starts, so the outcome doesn't depend on timing: no
    // index comes back, not a partial one.
    stop.request_stop();
    options.stop = stop.get_token();
    EXPECT_FALSE(RepoIndex::read(repo, nullptr, options));
}

TEST(MergeBatches, KeepsFirstSeenOrderAndAnyFullReload) {
    // The first batch gives a and b, the second adds c, and the third adds the empty path, which
    // is kept like any other, while its a is already known. One batch with the flag set is enough
    // to set it for the result.
    const ChangeBatch merged =
        merge_batches({{{"a", "b"}, false}, {{"b", "c"}, false}, {{"", "a"}, true}});
    EXPECT_EQ(merged.paths, (std::vector<std::string>{"a", "b", "c", ""}));
    EXPECT_TRUE(merged.full_reload);
    EXPECT_FALSE(merge_batches({{{"x"}, false}}).full_reload);
}

}  // namespace
