// The XML, zip, Office and PDF readers on any bytes, and on zip archives built around them so
// that the Office readers get past the archive: nothing crashes, no entry read passes its cap,
// and libFuzzer's -timeout and -rss_limit_mb bound the time and memory of each input.
#include <fuzzer/FuzzedDataProvider.h>
#include <zip.h>

#include <string>

#include "extract/extract.h"
#include "extract/xml_events.h"
#include "fuzz_util.h"

namespace {

// A zip archive holding `entries`, stored without compression; empty when libzip refuses.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    if (!archive) {
        if (buffer) zip_source_free(buffer);
        return {};
    }
    zip_source_keep(buffer);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* entry = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!entry || zip_file_add(archive, name.c_str(), entry, ZIP_FL_OVERWRITE) < 0) {
            if (entry) zip_source_free(entry);
        }
    }
    std::string out;
    if (zip_close(archive) == 0 && zip_source_open(buffer) == 0) {
        char chunk[4096];
        zip_int64_t got;
        while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
            out.append(chunk, static_cast<std::size_t>(got));
        zip_source_close(buffer);
    } else {
        zip_discard(archive);
    }
    zip_source_free(buffer);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int which = input.ConsumeIntegralInRange<int>(0, 5);
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    switch (which) {
        case 0: {
            (void)xml_element_texts(bytes, "p");
            read_xml_events(bytes, [](const XmlEvent& event) { (void)xml_attribute(event, "r"); });
            break;
        }
        case 1: {
            if (auto entries = zip_entries(bytes))
                for (const ZipEntry& entry : *entries) {
                    const auto text = read_zip_entry(bytes, entry.name, 1024);
                    if (text && *text) FUZZ_CHECK((*text)->size() <= 1024);
                    if (auto shown = read_zip_entry_text(bytes, entry.name))
                        FUZZ_CHECK(shown->size() <= kTextShownLimit + 200);
                }
            (void)docx_text(bytes);
            (void)xlsx_text(bytes);
            (void)pptx_text(bytes);
            break;
        }
        case 2:
            (void)docx_text(zip_of({{"word/document.xml", bytes}}));
            break;
        case 3:
            (void)xlsx_text(zip_of({{"xl/workbook.xml", bytes},
                                    {"xl/sharedStrings.xml", bytes},
                                    {"xl/worksheets/sheet1.xml", bytes}}));
            break;
        case 4:
            (void)pptx_text(zip_of({{"ppt/slides/slide1.xml", bytes}}));
            break;
        case 5:
            // A stream that would decode past the limit gives no text at all.
            (void)pdf_text(bytes, 1 << 20);
            break;
    }
    return 0;
}
