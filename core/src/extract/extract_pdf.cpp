// PDF text through poppler's own text output device, with a bound on what any stream decodes to.
#include <Error.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <XRef.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "extract/extract.h"

namespace {

void ignore_poppler_error(ErrorCategory, Goffset, const char*) {}

void initialise_poppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!globalParams) globalParams = std::make_unique<GlobalParams>();
        setErrorCallback(ignore_poppler_error);
    });
}

void append_text(void* out, const char* text, int length) {
    if (length > 0) static_cast<std::string*>(out)->append(text, static_cast<std::size_t>(length));
}

// Whether the stream decodes to at most `limit` bytes; reading stops at the first byte past it,
// so a compression bomb costs at most `limit` bytes of work and no memory.
bool decodes_within(Stream* stream, std::uint64_t limit) {
    stream->reset();
    unsigned char buffer[65536];
    std::uint64_t total = 0;
    bool within = true;
    for (;;) {
        const int got = stream->doGetChars(static_cast<int>(sizeof buffer), buffer);
        if (got <= 0) break;
        total += static_cast<std::uint64_t>(got);
        if (total > limit) {
            within = false;
            break;
        }
    }
    stream->close();
    return within;
}

bool is_image_stream(Stream* stream) {
    Dict* dict = stream->getDict();
    return dict && dict->lookup("Subtype").isName("Image");
}

// The places where a reference stands for an image, which text extraction never decodes: an
// entry of an XObject resource dictionary, an image's masks, a page thumbnail, an alternate.
bool is_image_role(std::string_view parent_key, std::string_view key) {
    return parent_key == "XObject" || key == "SMask" || key == "Mask" || key == "Thumb" ||
           key == "Image";
}

// Collects the references that appear anywhere else than in an image role.
class ReferenceRoles {
  public:
    void walk(const Object& object) { walk(object, {}, {}, 0); }
    bool used_otherwise(Ref ref) const { return other_.count({ref.num, ref.gen}) != 0; }

  private:
    void walk_dict(Dict* dict, std::string_view own_key, int depth) {
        if (!dict) return;
        for (int i = 0; i < dict->getLength(); ++i) {
            walk(dict->getValNF(i), own_key, dict->getKey(i), depth + 1);
        }
    }

    void walk(const Object& object, std::string_view parent_key, std::string_view key, int depth) {
        if (depth > 64) return;
        if (object.isRef()) {
            if (!is_image_role(parent_key, key)) {
                other_.insert({object.getRefNum(), object.getRefGen()});
            }
        } else if (object.isArray()) {
            Array* array = object.getArray();
            for (int i = 0; i < array->getLength(); ++i) {
                walk(array->getNF(i), parent_key, key, depth + 1);
            }
        } else if (object.isDict()) {
            walk_dict(object.getDict(), key, depth);
        } else if (object.isStream()) {
            walk_dict(object.getStream()->getDict(), key, depth);
        }
    }

    std::set<std::pair<int, int>> other_;
};

// Whether every stream that text extraction may decode stays within `limit` bytes. Image
// streams are skipped unless something other than an image refers to them, so a large picture
// doesn't refuse the document while a bomb dressed up as one still can't be read as content.
bool streams_within(XRef* xref, std::uint64_t limit) {
    ReferenceRoles roles;
    roles.walk(*xref->getTrailerDict());
    std::vector<Ref> images;
    for (int num = 0; num < xref->getNumObjects(); ++num) {
        const XRefEntry* entry = xref->getEntry(num, false);
        if (!entry || entry->type == xrefEntryFree) continue;
        const Ref ref{num, entry->type == xrefEntryCompressed ? 0 : entry->gen};
        Object object = xref->fetch(ref);
        roles.walk(object);
        if (!object.isStream()) continue;
        if (is_image_stream(object.getStream())) {
            images.push_back(ref);
        } else if (!decodes_within(object.getStream(), limit)) {
            return false;
        }
    }
    for (const Ref ref : images) {
        if (!roles.used_otherwise(ref)) continue;
        Object object = xref->fetch(ref);
        if (object.isStream() && !decodes_within(object.getStream(), limit)) return false;
    }
    return true;
}

}  // namespace

std::string pdf_text(std::string_view pdf, std::uint64_t max_stream_bytes) {
    initialise_poppler();
    if (pdf.empty()) return {};
    // The document reads the caller's bytes in place; MemStream never writes through them.
    auto* stream = new MemStream(pdf.data(), 0, static_cast<Goffset>(pdf.size()), Object(objNull));
    PDFDoc doc(stream);
    if (!doc.isOk() || !streams_within(doc.getXRef(), max_stream_bytes)) return {};

    std::string text;
    TextOutputDev device(append_text, &text, false, 0, false, false);
    if (!device.isOk()) return {};
    device.setTextEOL(eolUnix);
    device.setTextPageBreaks(false);
    const int pages = doc.getNumPages();
    for (int page = 1; page <= pages; ++page) {
        if (!doc.getPage(page)) return {};
        doc.displayPage(&device, page, 72, 72, 0, true, false, false);
    }
    return std::string(trim_unicode_space(text));
}
