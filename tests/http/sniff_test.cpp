#include "http/sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tally::http {
namespace {

using namespace std::string_literals;

struct sniff_case {
    std::string body;
    std::string_view want;
};

TEST(Sniff, SignaturesInTheStandardsOrder) {
    const sniff_case cases[] = {
        // markup: leading whitespace skipped, letter case ignored, a tag-terminating byte required
        {"<!DOCTYPE html><p>hi", "text/html; charset=utf-8"},
        {" \t\r\n\x0c<HtMl>", "text/html; charset=utf-8"},
        {"<p class=x>", "text/html; charset=utf-8"},
        {"<!-- note -->", "text/html; charset=utf-8"},
        {"<h1>Title</h1>", "text/html; charset=utf-8"},
        {"<html", "text/plain; charset=utf-8"},          // no terminating byte
        {"<htmlx>", "text/plain; charset=utf-8"},        // another tag
        {"<br/>", "text/plain; charset=utf-8"},          // "/" does not terminate a tag
        {"  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"<?XML", "text/plain; charset=utf-8"},          // xml is matched with its case
        {"%PDF-1.7", "application/pdf"},
        {" %PDF-1.7", "text/plain; charset=utf-8"},      // only markup skips whitespace
        {"%!PS-Adobe-3.0", "application/postscript"},
        // text behind a byte order mark; the patterns are four bytes long
        {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
        {"\xFF\xFE\x68\x00"s, "text/plain; charset=utf-16le"},
        {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
        {"\xFE\xFF"s, "text/plain; charset=utf-8"},      // too short for the pattern, and no binary byte
        // images
        {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
        {"\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
        {"BM\x36\x00\x00\x00"s, "image/bmp"},
        {"GIF87a\x01\x00"s, "image/gif"},
        {"GIF89a\x01\x00"s, "image/gif"},
        {"RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
        {"\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
        // audio and video
        {"FORM\x00\x00\x00\x10" "AIFF"s, "audio/aiff"},
        {"ID3\x03\x00"s, "audio/mpeg"},
        {"OggS\x00\x02"s, "application/ogg"},
        {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        {"RIFF\x10\x00\x00\x00" "AVI LIST"s, "video/avi"},
        {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
        {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00" "isommp41"s, "video/mp4"},
        {"\x00\x00\x00\x14" "ftypisom\x00\x00\x00\x00" "mp41"s, "video/mp4"},  // brand found in the list
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
        // fonts
        {std::string(34, '\0') + "LP", "application/vnd.ms-fontobject"},
        {"\x00\x01\x00\x00\x00\x0E"s, "font/ttf"},
        {"OTTO\x00\x0A"s, "font/otf"},
        {"ttcf\x00\x01"s, "font/collection"},
        {"wOFF\x00\x01"s, "font/woff"},
        {"wOF2\x00\x01"s, "font/woff2"},
        // archives
        {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"PK\x03\x04\x14\x00"s, "application/zip"},
        {"Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
        // the rest: text unless a binary data byte shows
        {"plain words, ünïcödé, tabs\tand\r\nlines\x1B[0m", "text/plain; charset=utf-8"},
        {"", "text/plain; charset=utf-8"},
        {"abc\x00"s, "application/octet-stream"},
        {"abc\x0B", "application/octet-stream"},
        {"abc\x1F", "application/octet-stream"},
        {"\x00\x00\x00\x18" "ftypqt  "s, "application/octet-stream"},  // not an mp4 brand
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sniff_content_type(c.body), c.want) << testing::PrintToString(c.body);
    }
}

TEST(Sniff, MpegFramesWithoutTag) {
    // version bits 11, bit-rate index 9, sample-rate index 0, no padding: the standard's frame size
    // for that is 144 * 80000 / 44100 = 261 bytes
    std::string frame = "\xFF\xFB\x90\x00"s + std::string(257, '\x11');
    EXPECT_EQ(sniff_content_type(frame + frame), "audio/mpeg");
    // one header with nothing where the next frame should start is no proof
    EXPECT_EQ(sniff_content_type(frame + std::string(8, '\x11')), "application/octet-stream");
}

TEST(Sniff, LooksAtTheFirst512BytesOnly) {
    std::string text(512, 'a');
    EXPECT_EQ(sniff_content_type(text + "\x00"s), "text/plain; charset=utf-8");
    EXPECT_EQ(sniff_content_type(std::string(511, 'a') + "\x00"s), "application/octet-stream");
    // leading whitespace counts towards the 512: the tag beyond them is not seen
    EXPECT_EQ(sniff_content_type(std::string(510, ' ') + "<p>"), "text/plain; charset=utf-8");
    EXPECT_EQ(sniff_content_type(std::string(509, ' ') + "<p>"), "text/html; charset=utf-8");
}

}  // namespace
}  // namespace tally::http
