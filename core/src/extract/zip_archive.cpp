/*
 * Reads a zip archive held in memory through libzip. `open` does the preparation once: it takes
 * the handle, decodes the entry names in archive order and then indexes them by text, so a
 * position in `names_` is also libzip's entry index. Lookups by name go through that index, while
 * sizes and data are fetched from libzip on demand. Failures come back as copied libzip texts,
 * which outlive the handle they came from.
 */
#include "extract/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/utf16.h"

namespace {

// Entry i is the code point of byte 0x80 + i, so the order matters.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Returns a copy, because libzip's text belongs to the error object and goes away with it.
std::string error_text(zip_error_t* error) {
    return zip_error_strerror(error);
}

std::string archive_error(zip_t* archive) {
    return error_text(zip_get_error(archive));
}

// Closes an entry on every path out of a read.
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Byte 0x82 takes entry 2, U+00E9, and is written as two UTF-8 bytes; bytes below 0x80
        // stand for themselves.
        append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{kCp437High[b - 0x80]});
    }
    return out;
}

// UTF-8 wins when both readings are possible; pure ASCII comes out the same either way.
std::string zip_name_text(std::string_view raw) {
    return is_valid_utf8(raw) ? std::string(raw) : cp437_to_utf8(raw);
}

ZipArchive::ZipArchive(zip* archive) : archive_(archive) {}

// Moving the vector hands over its buffer with the strings in place, so the moved views still
// point at live names. The null left in `other` keeps its destructor from discarding the handle.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      names_(std::move(other.names_)),
      first_index_(std::move(other.first_index_)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    // Without this test, self-assignment would discard the handle and then keep the dangling
    // pointer.
    if (this != &other) {
        if (archive_) zip_discard(archive_);
        archive_ = std::exchange(other.archive_, nullptr);
        names_ = std::move(other.names_);
        first_index_ = std::move(other.first_index_);
    }
    return *this;
}

ZipArchive::~ZipArchive() {
    if (archive_) zip_discard(archive_);
}

std::expected<ZipArchive, std::string> ZipArchive::open(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves `bytes` owned by the caller; libzip reads from them directly.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // libzip takes over the source only when opening succeeds; after that, `zip_discard`
        // releases it.
        zip_source_free(source);
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    zip_error_fini(&error);
    // From here `result` owns the handle, so the early return below discards it too.
    ZipArchive result(archive);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // A negative count would turn into a huge size in the cast.
    result.names_.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        // Raw names keep libzip from converting them, which leaves the decoding to
        // `zip_name_text`.
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw) return std::unexpected(archive_error(archive));
        result.names_.push_back(zip_name_text(raw));
    }
    // Built after the last name is in, so that the views into `names_` stay valid.
    for (std::uint64_t i = 0; i < result.names_.size(); ++i) {
        // `try_emplace` keeps the existing value, so with duplicates at 2 and 5 the name maps to
        // 2.
        result.first_index_.try_emplace(result.names_[i], i);
    }
    return result;
}

std::optional<std::uint64_t> ZipArchive::find(std::string_view name) const {
    const auto it = first_index_.find(name);
    if (it == first_index_.end()) return std::nullopt;
    return it->second;
}

// Opening without reading shows whether libzip can handle the entry; an encrypted one without a
// password fails here. A size of 0 means empty or unknown.
std::expected<std::uint64_t, std::string> ZipArchive::open_entry(std::uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &stat) != 0) {
        return std::unexpected(archive_error(archive_));
    }
    std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive_, index, 0));
    if (!file) return std::unexpected(archive_error(archive_));
    return (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
}

std::expected<std::string, std::string> ZipArchive::read(std::uint64_t index, std::uint64_t cap) {
    std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive_, index, 0));
    if (!file) return std::unexpected(archive_error(archive_));
    // A failed stat only loses the reservation; the read goes on.
    zip_stat_t stat;
    zip_stat_init(&stat);
    std::string data;
    // The stored size is only a hint from the archive, so it never grows the buffer past the cap.
    if (zip_stat_index(archive_, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
        data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stat.size, cap)));
    }
    char buffer[65536];
    while (data.size() < cap) {
        // With a cap of 100000 the requests are at most 65536 and then 34464 bytes. A result of
        // exactly `cap` bytes may be just the start of a longer entry.
        const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, cap - data.size());
        const zip_int64_t got = zip_fread(file.get(), buffer, want);
        if (got < 0) return std::unexpected(error_text(zip_file_get_error(file.get())));
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

std::expected<std::optional<std::string>, std::string> ZipArchive::read_named(std::string_view name,
                                                                              std::uint64_t cap) {
    const auto index = find(name);
    // A missing name is a success holding an empty optional, distinct from a failed read.
    if (!index) return std::optional<std::string>();
    auto data = read(*index, cap);
    if (!data) return std::unexpected(std::move(data.error()));
    return std::optional<std::string>(std::move(*data));
}

std::expected<std::vector<ZipEntry>, std::string> list_files(ZipArchive& archive) {
    std::vector<ZipEntry> entries;
    for (std::uint64_t i = 0; i < archive.size(); ++i) {
        const auto size = archive.open_entry(i);
        if (!size) return std::unexpected(size.error());
        const std::string& name = archive.name(i);
        // This comes after opening, so an unreadable folder also fails the listing. Skipped
        // folders make positions in the result differ from archive indexes.
        if (name.ends_with('/') || name.ends_with('\\')) continue;
        entries.push_back({name, *size});
    }
    return entries;
}
