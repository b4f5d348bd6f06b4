// A zip archive read from bytes in memory, with entry names decoded as the readers need them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/extract.h"

struct zip;

/// An open read-only archive over bytes that must outlive it. Errors are libzip's own texts.
class ZipArchive {
  public:
    /// Opens `bytes` as an archive; the error is the reader's text.
    static std::expected<ZipArchive, std::string> open(std::string_view bytes);

    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&& other) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    /// The number of entries, folders included.
    std::uint64_t size() const { return names_.size(); }
    /// The name of entry `index`: as stored when that is UTF-8, else decoded from code page 437.
    const std::string& name(std::uint64_t index) const { return names_[index]; }
    /// The first entry named exactly `name`, or none.
    std::optional<std::uint64_t> find(std::string_view name) const;
    /// The uncompressed size of entry `index` after opening it; the error is the reader's text.
    std::expected<std::uint64_t, std::string> open_entry(std::uint64_t index);
    /// At most `cap` bytes of the uncompressed data of entry `index`.
    std::expected<std::string, std::string> read(std::uint64_t index, std::uint64_t cap);
    /// `read` of the first entry named `name`; none when there is no such entry.
    std::expected<std::optional<std::string>, std::string> read_named(std::string_view name,
                                                                      std::uint64_t cap);

  private:
    explicit ZipArchive(zip* archive);
    zip* archive_ = nullptr;
    std::vector<std::string> names_;
    std::unordered_map<std::string_view, std::uint64_t> first_index_;  ///< Views into `names_`.
};

/// The files of an open archive in order, folders left out; fails at the first entry that can't
/// be opened, with the reader's text.
std::expected<std::vector<ZipEntry>, std::string> list_files(ZipArchive& archive);
/// Decodes bytes of code page 437 (the zip format's default for names) into UTF-8.
std::string cp437_to_utf8(std::string_view bytes);
/// An entry name as UTF-8: the bytes themselves when they are UTF-8, else read as code page 437.
std::string zip_name_text(std::string_view raw);
