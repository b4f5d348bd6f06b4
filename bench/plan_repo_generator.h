// Builds a plan repository of realistic size for the benchmarks: specs, several `.plans`
// folders with their instruction files, item folders with filled-in front matter and bodies,
// some with attachments, legacy single-file items, and source folders around them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plan/ids.h"
#include "plan/newitem.h"
#include "plan/repo.h"
#include "plan/setup.h"

namespace bench {

// root is the canonical path, and item_files lists the markdown file of each item in the order of
// writing: README.md for an item folder, the .md file itself for a single-file item.
struct GeneratedRepo {
    std::filesystem::path root;
    std::vector<std::filesystem::path> item_files;
};

/// A small repeatable random source, so every run builds the same repository.
class Random {
  public:
    // The seed must not be 0: shifts and exclusive-ors of zero stay zero, so each number drawn
    // would be 0.
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Gives 0 to n - 1, so below(5) is 0 to 4. n must be above 0, since the remainder by zero is
    // undefined.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

  private:
    std::uint64_t state_;
};

// Ends the whole process on a failed write, leaving what was built so far on disk, so a benchmark
// can't go on to time a partial repository.
inline void must(const RepoResult<void>& result) {
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message.c_str());
        std::exit(1);
    }
}

inline const char* pick(Random& random, const std::vector<const char*>& words) {
    return words[random.below(words.size())];
}

// One entry from each list gives 8 * 8 * 8 * 6 = 3072 different sentences, so repeats are common
// in a large repository. The lists are static to be built once rather than on each call.
inline std::string sentence(Random& random) {
    static const std::vector<const char*> subjects = {
        "The login form", "The sync service", "Search results",  "The export dialog",
        "Each invoice",   "The mobile app",   "The nightly job", "A shared folder"};
    static const std::vector<const char*> verbs = {"shows", "keeps",  "sends", "loads",
                                                   "drops", "checks", "sorts", "retries"};
    static const std::vector<const char*> objects = {
        "the last ten entries",  "every pending change",   "the user's time zone",
        "a clear error message", "the cached thumbnails",  "the audit trail",
        "all open sessions",     "the draft before saving"};
    static const std::vector<const char*> tails = {
        "within two seconds.",       "without a page reload.",      "when the network is slow.",
        "for every signed-in user.", "on both desktop and mobile.", "after a restart."};
    return std::string(pick(random, subjects)) + " " + pick(random, verbs) + " " +
           pick(random, objects) + " " + pick(random, tails);
}

// Puts the sentences on one line with single spaces between them and ends it with a newline; a
// count of 0 gives just the newline.
inline std::string paragraph(Random& random, int sentences) {
    std::string text;
    for (int i = 0; i < sentences; ++i) text += (i ? " " : "") + sentence(random);
    return text + "\n";
}

/// The new-item text of the kind, with its sections filled in like a worked-on item.
inline std::string item_text(Random& random, const std::string& id, ItemKind kind,
                             const std::string& title, bool with_attachments) {
    std::string front = new_item_front_matter(id, kind, title, "2026-03-14");
    if (with_attachments) {
        // The two sizes equal the lengths of the files that generate_plan_repo writes beside the
        // item; change them together.
        const std::string list =
            "attachments:\n"
            "  - file: images/screen.png\n"
            "    kind: image\n"
            "    size: 48213\n"
            "    added: 2026-03-15\n"
            "    description: The screen after the change\n"
            "  - file: attachments/trace.log\n"
            "    kind: log\n"
            "    size: 18233\n"
            "    added: 2026-03-15\n";
        // The 16 is the length of "attachments: []\n". The front matter must contain exactly that
        // line, because a failed find would make replace throw std::out_of_range.
        front.replace(front.find("attachments: []\n"), 16, list);
    }
    std::string body = "# " + title + "\n\n## Summary\n\n" + paragraph(random, 2) +
                       "\n## Details\n\n" + paragraph(random, 4 + random.below(6)) + "\n" +
                       paragraph(random, 3) + "\n## Checklist\n\n";
    // Between 3 and 10 boxes, each ticked with a chance of one in three.
    const std::size_t boxes = 3 + random.below(8);
    for (std::size_t i = 0; i < boxes; ++i)
        body += std::string(random.below(3) == 0 ? "- [x] " : "- [ ] ") + sentence(random) + "\n";
    body += "\n## Implementation log\n\n### 2026-03-20\n- Implemented: " + sentence(random) +
            "\n- Files: src/app/main.cpp\n";
    if (with_attachments) body += "\n![Screen](images/screen.png)\n";
    return front + body;
}

/// Writes the repository under `root` (which must not exist yet): 10,000 items in seven plans
/// folders of three components, or that many divided by `divisor` for tests of its shape.
inline GeneratedRepo generate_plan_repo(const std::filesystem::path& root,
                                        std::size_t divisor = 1) {
    namespace fs = std::filesystem;
    // The folder has to exist before fs::canonical can resolve it.
    fs::create_directories(root);
    GeneratedRepo out;
    out.root = fs::canonical(root);
    const auto repo = open_repo(out.root);
    if (!repo) std::exit(1);
    // Every component is set up before any item is written below it; a failure prints its message
    // and ends the process.
    for (const char* component : {"", "backend", "frontend"}) {
        if (*component) fs::create_directories(out.root / component);
        const auto set_up = set_up_repo(*repo, component);
        if (!set_up) {
            std::fprintf(stderr, "%s\n", set_up.error().message.c_str());
            std::exit(1);
        }
    }

    // One row of the table below: count is the number of items before the division by divisor, and
    // single_files chooses one .md file per item over a folder with a README.md.
    struct Folder {
        const char* path;
        ItemKind kind;
        std::size_t count;
        bool single_files;
    };
    // The counts add up to 10,000: 9,300 item folders and 700 single files. The paths have to lie
    // in the components set up above.
    const Folder folders[] = {
        {".plans/features", ItemKind::Feature, 2500, false},
        {".plans/bugs", ItemKind::Bug, 2500, false},
        {".plans/tasks", ItemKind::Task, 1500, false},
        {"backend/.plans/features", ItemKind::Feature, 1000, false},
        {"backend/.plans/bugs", ItemKind::Bug, 1000, false},
        {"frontend/.plans/tasks", ItemKind::Task, 800, false},
        {"frontend/.plans/bugs", ItemKind::Bug, 700, true},
    };
    static const std::vector<const char*> title_words = {
        "Login", "crash",    "on",        "empty",  "password", "Export", "invoices",
        "as",    "CSV",      "Sync",      "drops",  "offline",  "edits",  "Upgrade",
        "the",   "build",    "toolchain", "Search", "by",       "tag",    "Dark",
        "mode",  "settings", "page",      "Slow",   "start-up", "large",  "folders"};
    Random random(20260314);
    IdAllocator ids;
    // The ids draw from the same source as titles and bodies, so one draw more or less anywhere
    // changes everything generated after it. random is declared before ids and so outlives the
    // reference held here.
    ids.random = [&random] { return random.next(); };
    // Counts on across folders, so that single-file items would keep distinct numbers even if a
    // second such folder were added.
    std::uint32_t number = 1;
    for (const auto& folder : folders) {
        const fs::path base = out.root / folder.path;
        // The division rounds down for each folder: a divisor of 300 makes 8 items of 2500 and 2
        // of 700, and one above a folder's count leaves that folder without items. The divisor
        // must not be 0.
        for (std::size_t i = 0; i < folder.count / divisor; ++i) {
            std::string title;
            // n is drawn once, before the first word, so a title has 3 to 7 words and may repeat
            // one.
            for (std::size_t w = 0, n = 3 + random.below(5); w < n; ++w)
                title += (w ? " " : "") + std::string(pick(random, title_words));
            if (folder.single_files) {
                const std::string id = numbered_id_text(folder.kind, number++);
                const fs::path file = base / (item_folder_name(id, title) + ".md");
                must(write_atomic(file, item_text(random, id, folder.kind, title, false)));
                out.item_files.push_back(file);
                continue;
            }
            const std::string id = generate_item_id(ids, folder.kind);
            const fs::path item = base / item_folder_name(id, title);
            // About one item folder in ten gets attachments. The same flag goes to item_text, so
            // the front matter and the files on disk agree.
            const bool attachments = random.below(10) == 0;
            must(write_atomic(item / "README.md",
                              item_text(random, id, folder.kind, title, attachments)));
            if (attachments) {
                // Filler bytes of the listed sizes; the .png is not a readable image.
                must(write_atomic(item / "images/screen.png", std::string(48213, '\x89')));
                must(write_atomic(item / "attachments/trace.log", std::string(18233, 'l')));
            }
            out.item_files.push_back(item / "README.md");
        }
    }

    // Surroundings that a scan has to get past: 160 files, none of them added to item_files. The
    // README.md files under node_modules share their name with the item files, so the name alone
    // doesn't mark an item.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "module" + std::to_string(i);
        must(write_atomic(out.root / "src" / name / (name + ".cpp"), "int f() { return 0; }\n"));
        must(write_atomic(out.root / "src" / name / (name + ".h"), "int f();\n"));
        must(write_atomic(out.root / "backend/src" / name / "handler.go", "package main\n"));
        must(write_atomic(out.root / "node_modules" / name / "README.md", "# skipped\n"));
    }
    // Drawn after all items, so a change to this text leaves them as they are.
    must(write_atomic(out.root / "docs/guide/README.md", "# Guide\n\n" + paragraph(random, 5)));
    must(write_atomic(out.root / "README.md", "# Project\n"));
    return out;
}

}  // namespace bench
