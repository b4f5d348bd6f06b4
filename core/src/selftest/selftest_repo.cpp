// Checks 1 to 7: the plan repository on the scratch repository.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

#include "base/fileio.h"
#include "base/syserror.h"
#include "plan/attachment_home.h"
#include "plan/attachment_ops.h"
#include "plan/duplicates.h"
#include "plan/item_list.h"
#include "plan/item_ops.h"
#include "plan/setup.h"
#include "selftest/selftest.h"
#include "selftest/testdata.h"

namespace fs = std::filesystem;

namespace {

// Every check reports failure as plain text, so this turns a repository error into an unexpected
// string that converts to CheckOutcome as well as to other expected types with a string error.
std::unexpected<std::string> fail(const RepoError& error) {
    return std::unexpected(display_repo_error(error));
}

// Copies the item out of its context slot. A slot is empty until check_new_items has filled it,
// and then the caller gets `missing` as its error instead of dereferencing an empty optional.
std::expected<Item, std::string> take(const std::optional<Item>& slot, std::string_view missing) {
    if (!slot) return std::unexpected(std::string(missing));
    return *slot;
}

// A file's bytes, or the system's text for the failure.
std::expected<std::string, std::string> read_bytes(const fs::path& path) {
    std::string bytes;
    if (const std::error_code ec = read_file_bytes(path, SIZE_MAX, bytes))
        return std::unexpected(os_error_text(ec));
    return bytes;
}

// The error_code overload doesn't throw for a path that can't be examined. A missing path, a
// folder and a failed query all give false.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

// Prepares the repository in which the other checks create and change items, so it has to run
// before them. It stops at the first thing that is missing and names it.
CheckOutcome check_set_up(SelfTestContext& context) {
    if (auto done = set_up_repo(context.repo, std::nullopt); !done) return fail(done.error());
    if (auto ok = ensure(is_file(context.repo_root / "spec.md"), "spec.md missing"); !ok) return ok;
    const auto spec = read_bytes(context.repo_root / "spec.md");
    if (!spec) return std::unexpected(spec.error());
    // The search is for plain text anywhere in the file, so the order of the headings isn't
    // checked, and a longer heading such as "## Users and roles" also counts as "## Users".
    for (std::string_view heading :
         {"## Purpose", "## Users", "## Requirements", "## Architecture", "## Milestones"}) {
        if (spec->find(heading) == std::string::npos)
            return std::unexpected(fmt::format("spec.md has no {} heading", heading));
    }
    // Three folders with three files each make nine paths. Only their existence is tested here,
    // and a path that can't be queried is reported as missing too.
    for (std::string_view folder : {"features", "bugs", "tasks"}) {
        for (std::string_view file : {"AGENTS.md", "CLAUDE.md", ".quorbel.toml"}) {
            std::error_code ec;
            if (!fs::exists(context.repo_root / ".plans" / folder / file, ec))
                return std::unexpected(fmt::format(".plans/{}/{} missing", folder, file));
        }
    }
    const auto agents = read_bytes(context.repo_root / ".plans" / "features" / "AGENTS.md");
    if (!agents) return std::unexpected(agents.error());
    // The searched text ends right after the version, so the rest of the marker line may vary. A
    // new marker version needs a change both here and in the message.
    return ensure(agents->find("<!-- quorbel:begin v6") != std::string::npos,
                  "AGENTS.md lacks the quorbel:begin v6 block");
}

// Creates one item of each kind and keeps it in the context. The later checks take their feature,
// bug and task from there, so they depend on this one. If a creation fails, the slots after it
// keep their old content.
CheckOutcome check_new_items(SelfTestContext& context) {
    struct NewItem {
        ItemKind kind;
        std::string_view word;
        std::string_view plans_folder;
        // A pointer to member lets one loop fill three different fields of the context:
        // `context.*wanted.slot` is context.bug for the second row.
        std::optional<Item> SelfTestContext::*slot;
    };
    constexpr std::array<NewItem, 3> kItems = {{
        {ItemKind::Feature, "feature", ".plans/features", &SelfTestContext::feature},
        {ItemKind::Bug, "bug", ".plans/bugs", &SelfTestContext::bug},
        {ItemKind::Task, "task", ".plans/tasks", &SelfTestContext::task},
    }};
    for (const NewItem& wanted : kItems) {
        const std::string title = "Self-test " + std::string(wanted.word);
        RepoResult<CreatedItem> created = create_item(context.repo, wanted.kind, title, "src");
        if (!created) return fail(created.error());
        if (created->item.plans_folder != wanted.plans_folder)
            return std::unexpected(fmt::format("the {} went to {} instead of {}", wanted.word,
                                               created->item.plans_folder, wanted.plans_folder));
        // The move comes last because the folder comparison and its message still read the created
        // item.
        context.*wanted.slot = std::move(created->item);
    }
    return {};
}

CheckOutcome check_ids(SelfTestContext& context) {
    std::vector<std::string> ids;
    // An empty slot and an item without an id are both skipped, so either leaves fewer than three
    // ids and is caught by the size test below.
    for (const std::optional<Item>* slot : {&context.feature, &context.bug, &context.task})
        if (*slot && (*slot)->id) ids.push_back(*(*slot)->id);
    if (ids.size() < 3) return std::unexpected(std::string("an item has no id"));
    // TASK-quiet-lake-3D5F matches. A lower-case code, a word of one letter or a fourth word
    // doesn't.
    const RE2 pattern("^(FEAT|BUG|TASK)-[a-z]{2,12}-[a-z]{2,12}-[A-Z0-9]{4}$");
    for (const std::string& id : ids) {
        if (!RE2::FullMatch(id, pattern))
            return std::unexpected(fmt::format("{} doesn't match the id format", id));
        // The pattern has already proved that there are hyphens, so the text after the last one is
        // the four-character code: 3D5F in TASK-quiet-lake-3D5F.
        const std::string_view code = std::string_view(id).substr(id.rfind('-') + 1);
        // The pattern alone would accept a code of four letters such as ABCD, so the digit needs a
        // test of its own.
        if (std::ranges::none_of(code, [](char c) { return c >= '0' && c <= '9'; }))
            return std::unexpected(fmt::format("{}: the code has no digit", id));
    }
    // std::unique removes only equal neighbours, hence the sort. Working on a copy keeps `ids` at
    // its full length for the comparison: three ids with one repeated shrink to two.
    std::vector<std::string> unique = ids;
    std::ranges::sort(unique);
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    if (auto ok = ensure(unique.size() == ids.size(), "duplicate ids"); !ok) return ok;
    // The comparison above covers just the three new items, while this asks the repository about
    // the items it holds.
    return ensure(group_items_by_id(context.repo).empty(), "the repo reports duplicate ids");
}

// Approves the feature and revokes it again, looking at the returned items after each step and
// finally at the file itself. On success the feature ends up unapproved.
CheckOutcome check_approve_revoke(SelfTestContext& context) {
    const auto feature = take(context.feature, "no feature");
    if (!feature) return std::unexpected(feature.error());
    // The item must have an id here, since value() throws on an empty optional. check_ids reports
    // that case as an ordinary failure.
    const std::vector<std::string> targets = {feature->id.value()};

    const RepoResult<std::vector<Item>> approved = set_approval(context.repo, targets, true);
    if (!approved) return fail(approved.error());
    const Item& after_approve = approved->at(0);
    if (auto ok = ensure(after_approve.approved.value_or(false), "approved isn't yes"); !ok)
        return ok;
    if (auto ok = ensure(after_approve.approved_on == today(), "approved-on isn't today"); !ok)
        return ok;

    const RepoResult<std::vector<Item>> revoked = set_approval(context.repo, targets, false);
    if (!revoked) return fail(revoked.error());
    const Item& after_revoke = revoked->at(0);
    // After a revoke both an explicit no and a missing value are accepted, because value_or turns
    // the missing one into false.
    if (auto ok = ensure(!after_revoke.approved.value_or(false), "approved isn't no after revoke");
        !ok)
        return ok;
    if (auto ok = ensure(!after_revoke.approved_on, "approved-on is still there after revoke"); !ok)
        return ok;

    // The returned item shows only the parsed state. Reading the raw text proves that the
    // approved-on line itself is gone and not merely left empty.
    const RepoResult<std::string> text = read_repo_file(context.repo, feature->path);
    if (!text) return fail(text.error());
    return ensure(text->find("approved-on") == std::string::npos,
                  "approved-on is still in the file");
}

// Closes the feature and the bug, compares the three list filters, then opens both again. The task
// isn't touched.
CheckOutcome check_done_filter(SelfTestContext& context) {
    const auto feature = take(context.feature, "no feature");
    if (!feature) return std::unexpected(feature.error());
    const auto bug = take(context.bug, "no bug");
    if (!bug) return std::unexpected(bug.error());
    const fs::path& root = context.repo.root();

    // The two kinds close with different words, "done" for a feature and "fixed" for a bug, and
    // the Done filter has to recognise both.
    if (auto set = set_item_status(root, feature->path, "done"); !set) return fail(set.error());
    if (auto set = set_item_status(root, bug->path, "fixed"); !set) return fail(set.error());

    // Items are recognised by path, because the lists hold separate Item values read after the
    // status change.
    const auto lists = [](const std::vector<Item>& items, const std::string& path) {
        return std::ranges::any_of(items, [&](const Item& item) { return item.path == path; });
    };
    const std::vector<Item> open = list_all_items(context.repo, ItemFilter::Open);
    if (auto ok =
            ensure(!lists(open, feature->path), "the done feature is still listed under Open");
        !ok)
        return ok;
    if (auto ok = ensure(!lists(open, bug->path), "the fixed bug is still listed under Open"); !ok)
        return ok;
    const std::vector<Item> done = list_all_items(context.repo, ItemFilter::Done);
    if (auto ok =
            ensure(lists(done, feature->path) && lists(done, bug->path), "Done doesn't list them");
        !ok)
        return ok;
    // The three items from check_new_items must all be in the list, whatever their status, so
    // anything below three is a loss. More than three is fine.
    if (auto ok =
            ensure(list_all_items(context.repo, ItemFilter::All).size() > 2, "All lost items");
        !ok)
        return ok;

    // Puts both items back into an open status for whatever runs next. This is reached only when
    // the filters gave the expected lists.
    if (auto set = set_item_status(root, feature->path, "proposed"); !set) return fail(set.error());
    if (auto set = set_item_status(root, bug->path, "open"); !set) return fail(set.error());
    return {};
}

// Attaches four files to an item and to the spec, then deletes one stored file directly on disk
// and expects the sync to notice. Both targets go through the same steps because they keep their
// attachments in different places.
CheckOutcome check_attachments(SelfTestContext& context) {
    const std::array<std::pair<std::string_view, std::string>, 4> fixtures = {{
        {"report.pdf", pdf_bytes("Self-test PDF")},
        {"screen.png", png_bytes()},
        {"notes.docx", docx_bytes("Self-test document")},
        {"logs.zip", zip_bytes({{"a.txt", "hello"}})},
    }};
    // attach_file takes a path to an existing file, so the fixtures are first written to the
    // scratch folder, outside the repository calls under test.
    for (const auto& [name, bytes] : fixtures)
        if (const std::error_code ec = write_file_bytes(context.scratch_dir / name, bytes))
            return std::unexpected(os_error_text(ec));

    const auto task = take(context.task, "no task");
    if (!task) return std::unexpected(task.error());
    for (const std::string& target : {task->path, std::string("spec.md")}) {
        for (const auto& [name, bytes] : fixtures) {
            const RepoResult<AttachedFile> attached =
                attach_file(context.repo, target, context.scratch_dir / name);
            if (!attached) return fail(attached.error());
            // The extension decides the folder: screen.png is expected as images/screen.png and
            // report.pdf as attachments/report.pdf. An unchanged name also shows that no other
            // file had taken it.
            const std::string expected =
                (name.ends_with(".png") ? "images/" : "attachments/") + std::string(name);
            if (attached->entry.file != expected)
                return std::unexpected(
                    fmt::format("{} was stored as {} for {}", name, attached->entry.file, target));
            if (!is_file(path_from_utf8(attached->absolute_path)))
                return std::unexpected(fmt::format("{} isn't on disk", name));
        }
        const RepoResult<std::vector<AttachmentEntry>> listed =
            read_attachments(context.repo, target);
        if (!listed) return fail(listed.error());
        // Exactly four entries means that the target had none before. Anything else that attaches
        // to the same task, such as check_paste_image, therefore has to run after this check.
        if (listed->size() != 4)
            return std::unexpected(
                fmt::format("{} lists {} attachments, expected 4", target, listed->size()));

        const RepoResult<std::string> zip =
            attachment_path(context.repo, target, "attachments/logs.zip");
        if (!zip) return fail(zip.error());
        std::error_code ec;
        // remove returns false without an error when the file is already gone, which is the state
        // wanted here. Only a real error ends the check.
        if (!fs::remove(path_from_utf8(*zip), ec) && ec) return std::unexpected(os_error_text(ec));

        const RepoResult<std::vector<AttachmentEntry>> synced =
            sync_attachments(context.repo, target);
        if (!synced) return fail(synced.error());
        // Both conditions are needed: the count shows that the other three entries survived, and
        // the name shows that the right one was dropped.
        const bool dropped =
            synced->size() == 3 && std::ranges::none_of(*synced, [](const AttachmentEntry& entry) {
                return entry.file.ends_with("logs.zip");
            });
        if (!dropped)
            return std::unexpected(
                fmt::format("{}: reconciling didn't drop the deleted file", target));
    }
    // The spec is the second target, so by now its list has been written and still holds three
    // entries. Its files belong in spec-assets at the repository root.
    if (auto ok = ensure(is_file(context.repo_root / "spec-assets" / "attachments.yaml"),
                         "spec-assets/attachments.yaml missing");
        !ok)
        return ok;
    return ensure(is_file(context.repo_root / "spec-assets" / "images" / "screen.png"),
                  "spec-assets/images/screen.png missing");
}

// Pastes raw image bytes into the task. There is no source file name in this case, so the
// repository has to make one up, and the check verifies its form.
CheckOutcome check_paste_image(SelfTestContext& context) {
    const auto task = take(context.task, "no task");
    if (!task) return std::unexpected(task.error());
    const RepoResult<AttachedFile> pasted = paste_image(context.repo, task->path, png_bytes());
    if (!pasted) return fail(pasted.error());
    const std::string& stored = pasted->entry.file;
    // Splits off the file name: images/pasted-20261116-093000.png gives
    // pasted-20261116-093000.png. Without a slash the whole text is the name.
    const std::size_t slash = stored.rfind('/');
    const std::string name = slash == std::string::npos ? stored : stored.substr(slash + 1);
    if (!stored.starts_with("images/pasted-") || !name.ends_with(".png"))
        return std::unexpected(fmt::format("pasted image saved as {}", stored));
    if (auto ok = ensure(pasted->markdown.starts_with("![](images/pasted-"),
                         "the inserted Markdown isn't an inline image");
        !ok)
        return ok;
    // The optional group allows a counter after the time, as in pasted-20261116-093000-2.png. Only
    // the number of digits is checked, not whether they form a real date.
    const RE2 pattern(R"(^pasted-\d{8}-\d{6}(-\d+)?\.png$)");
    return ensure(RE2::FullMatch(name, pattern),
                  fmt::format("{} doesn't follow pasted-<yyyyMMdd-HHmmss>.png", name));
}
