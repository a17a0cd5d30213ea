#include "http/sniff.hpp"

#include <array>
#include <cstdint>

namespace tally::http {
namespace {

using bytes = std::string_view;

constexpr std::size_t sniff_len = 512;

bool is_whitespace_byte(unsigned char c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool is_binary_data_byte(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// The standard's pattern matching: input & mask must equal pattern byte for byte, after leading
// whitespace when `skip_whitespace`. An empty mask means all 0xFF.
bool matches(bytes input, bytes pattern, bytes mask = {}, bool skip_whitespace = false) {
    if (input.size() < pattern.size()) return false;
    std::size_t s = 0;
    if (skip_whitespace) {
        while (s < input.size() && is_whitespace_byte(static_cast<unsigned char>(input[s]))) ++s;
    }
    if (input.size() - s < pattern.size()) return false;
    for (std::size_t p = 0; p < pattern.size(); ++p, ++s) {
        unsigned char m = mask.empty() ? 0xFF : static_cast<unsigned char>(mask[p]);
        if ((static_cast<unsigned char>(input[s]) & m) != static_cast<unsigned char>(pattern[p])) return false;
    }
    return true;
}

// An HTML signature: leading whitespace, then the tag compared without regard to ASCII letter case,
// then a tag-terminating byte (a space or ">").
bool matches_html(bytes input, bytes tag) {
    std::size_t s = 0;
    while (s < input.size() && is_whitespace_byte(static_cast<unsigned char>(input[s]))) ++s;
    if (input.size() - s < tag.size() + 1) return false;
    for (std::size_t p = 0; p < tag.size(); ++p, ++s) {
        unsigned char c = static_cast<unsigned char>(input[s]);
        unsigned char t = static_cast<unsigned char>(tag[p]);
        if (t >= 'A' && t <= 'Z') c &= 0xDF;  // the standard's case-folding mask for letters
        if (c != t) return false;
    }
    unsigned char term = static_cast<unsigned char>(input[s]);
    return term == 0x20 || term == 0x3E;
}

std::uint32_t be32(bytes b, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

// An ISO base media file whose "ftyp" box names an "mp4" brand.
bool is_mp4(bytes b) {
    if (b.size() < 12) return false;
    std::uint32_t box_size = be32(b, 0);
    if (b.size() < box_size || box_size % 4 != 0) return false;
    if (b.substr(4, 4) != "ftyp") return false;
    if (b.substr(8, 3) == "mp4") return true;
    for (std::size_t read = 16; read < box_size; read += 4) {
        if (b.substr(read, 3) == "mp4") return true;
    }
    return false;
}

// The length of an EBML variable-size integer, from the position of the first set bit.
std::size_t vint_length(unsigned char first) {
    std::size_t n = 1;
    unsigned char mask = 0x80;
    while (n < 8 && (first & mask) == 0) {
        mask >>= 1;
        ++n;
    }
    return n;
}

// An EBML document whose DocType element (0x42 0x82) within its first 38 bytes reads "webm",
// possibly after zero padding.
bool is_webm(bytes b) {
    if (b.size() < 4 || b.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
    for (std::size_t iter = 4; iter + 1 < b.size() && iter < 38; ++iter) {
        if (b[iter] != '\x42' || b[iter + 1] != '\x82') continue;
        std::size_t at = iter + 2;
        if (at >= b.size()) return false;
        at += vint_length(static_cast<unsigned char>(b[at]));
        if (at + 4 >= b.size()) return false;
        while (at < b.size() && b[at] == '\0') ++at;
        return b.substr(at).starts_with("webm");
    }
    return false;
}

// MPEG audio frames without an ID3 tag: a valid frame header, and another where the first frame's
// size says the next one starts.
struct mp3_frame {
    unsigned version, bitrate, sample_rate, pad;
};

bool is_mp3_header(bytes b, std::size_t s) {
    if (b.size() < s + 4) return false;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[s + i]); };
    if (at(0) != 0xFF || (at(1) & 0xE0) != 0xE0) return false;
    if (((at(1) & 0x06) >> 1) == 0) return false;  // reserved layer
    if (((at(2) & 0xF0) >> 4) == 15) return false;  // bad bit rate
    if (((at(2) & 0x0C) >> 2) == 3) return false;   // reserved sample rate
    return true;
}

mp3_frame parse_mp3_frame(bytes b, std::size_t s) {
    static constexpr std::array<unsigned, 16> mp3_rates = {0,      32000,  40000,  48000,  56000,  64000,
                                                           80000,  96000,  112000, 128000, 160000, 192000,
                                                           224000, 256000, 320000, 0};
    static constexpr std::array<unsigned, 16> mp25_rates = {0,     8000,  16000,  24000,  32000,  40000,
                                                            48000, 56000, 64000,  80000,  96000,  112000,
                                                            128000, 144000, 160000, 0};
    static constexpr std::array<unsigned, 3> sample_rates = {44100, 48000, 32000};
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[s + i]); };
    mp3_frame f{};
    f.version = (at(1) & 0x18) >> 3;
    unsigned rate_index = (at(2) & 0xF0) >> 4;
    f.bitrate = (f.version & 0x01) ? mp25_rates[rate_index] : mp3_rates[rate_index];
    f.sample_rate = sample_rates[(at(2) & 0x0C) >> 2];
    f.pad = (at(2) & 0x02) >> 1;
    return f;
}

bool is_mp3_without_id3(bytes b) {
    if (!is_mp3_header(b, 0)) return false;
    mp3_frame f = parse_mp3_frame(b, 0);
    std::size_t scale = f.version == 1 ? 72 : 144;
    std::size_t size = std::size_t(f.bitrate) * scale / f.sample_rate + (f.pad ? 1 : 0);
    if (size < 4 || size > b.size()) return false;
    return is_mp3_header(b, size);
}

struct signature {
    bytes pattern;
    bytes mask;  // empty: every bit counts
    std::string_view type;
};

using namespace std::string_view_literals;

constexpr std::array<bytes, 17> html_tags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV", "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR",   "<P",   "<!--"};

// Everything after the markup types, in the order the standard tries them: text behind a byte
// order mark, images, audio and video, fonts, archives.
constexpr std::array<signature, 27> binary_signatures = {{
    {"%!PS-Adobe-"sv, {}, "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"},

    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM"sv, {}, "image/bmp"},
    {"GIF87a"sv, {}, "image/gif"},
    {"GIF89a"sv, {}, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},

    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, {}, "audio/mpeg"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    // (mp4, webm and mp3 without a tag are tried here, by code: see sniff_content_type)

    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {"OTTO"sv, {}, "font/otf"},
    {"ttcf"sv, {}, "font/collection"},
    {"wOFF"sv, {}, "font/woff"},
    {"wOF2"sv, {}, "font/woff2"},

    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
}};

constexpr std::size_t first_font = 18;  // the media signatures tried by code go before the fonts
static_assert(binary_signatures[first_font].type == "application/vnd.ms-fontobject");

}  // namespace

std::string_view sniff_content_type(std::string_view first_bytes) {
    bytes b = first_bytes.substr(0, std::min(first_bytes.size(), sniff_len));

    for (bytes tag : html_tags) {
        if (matches_html(b, tag)) return "text/html; charset=utf-8";
    }
    if (matches(b, "<?xml", {}, true)) return "text/xml; charset=utf-8";
    if (matches(b, "%PDF-")) return "application/pdf";

    for (std::size_t i = 0; i < binary_signatures.size(); ++i) {
        if (i == first_font) {
            if (is_mp4(b)) return "video/mp4";
            if (is_webm(b)) return "video/webm";
            if (is_mp3_without_id3(b)) return "audio/mpeg";
        }
        const signature& sig = binary_signatures[i];
        if (matches(b, sig.pattern, sig.mask)) return sig.type;
    }

    for (char c : b) {
        if (is_binary_data_byte(static_cast<unsigned char>(c))) return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

}  // namespace tally::http
