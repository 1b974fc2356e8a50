// Firmware-image operations over in-memory buffers: extract, check and
// inject. What a file is (a firmware image or not) is decided in
// recognise.cpp, and how a new block is made and checked in new_block.cpp;
// this file judges the block an image holds and puts a new one in.
//
// The header field at 0x16 (times 8) locates the GUI-data block; the field at
// 0x26 holds the CRC-16 of the block's bytes. The block says how long it is
// in its bytes 0-2 (length times 4, little endian), which the decoder itself
// never needs: that stated length is what the CRC covers. Where it is usable
// (a multiple of 4 in the field, at least the header, inside the image) the
// CRC is computed over it; a block whose decoding used bytes past it, or
// whose CRC differs from the header's, is damaged. Where it is not usable,
// the block cannot be verified.
//
// How far the old block reaches is its stated length only where the block is
// sound. Where it is not, the length field is one of the things that may be
// damaged (a flipped bit there makes a block of 64 KiB state 96 KiB), so
// the block reaches as far as its decoding does, padded to its streams'
// words; a block beyond decoding has no known extent, and every byte a new
// block covers then counts as data. Room for a new block, the blank space
// after the old one and the bytes a longer block overwrites all follow from
// that one extent, computed once here for every face that shows them.
//
// Blank space is made of runs of one blank byte value (0xFF, erased flash,
// or 0x00) at least kMinBlankRun long, or reaching the end of the image:
// a few such bytes among data are the data's own, and overwriting them is
// overwriting data.
//
// The console reads a block with the format's plain tree reader, which knows
// only trees whose root is an internal node: a stream with no tree, or with
// a single leaf, is read from whatever bytes follow it or pops an empty
// stack. Inject writes no such block.
#include <fwgui/image.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>

#include "byte_order.h"
#include "image_internal.h"

namespace fwgui {
namespace {

struct ErrorInfo {
    const char* name;
    bool about_gui_data;
};

constexpr std::array<ErrorInfo, 17> kErrors{{
    {"none", false},
    {"image_too_large", false},
    {"image_too_short", false},
    {"offset_beyond_image", false},
    {"offset_inside_header", false},
    {"blank_slot", false},
    {"no_block", false},
    {"image_truncated", false},
    {"block_undecodable", false},
    {"block_does_not_fit", false},
    {"gui_data_too_large", true},
    {"gui_data_incompressible", true},
    {"gui_data_unreadable", true},
    {"gui_data_is_image", true},
    {"out_of_memory", false},
    {"internal_error", false},
    {"gui_data_block_malformed", true},
}};
static_assert(kErrors.size() == static_cast<std::size_t>(ImageError::gui_data_block_malformed) + 1,
              "one entry per error code");

// The header field of the image at `at` (the caller has checked that it
// lies inside).
std::uint16_t image_field(std::span<const std::uint8_t> image, std::size_t at)
{
    return load_le16(image.data() + at);
}

std::uint32_t length_field(std::span<const std::uint8_t> slot)
{
    return load_le24(slot.data() + kLengthFieldOffset);
}

// Why the block's stated length cannot be used, or empty when it can: it
// must be a whole number of bytes, at least the header, and lie inside the
// image.
std::string stated_length_problem(std::span<const std::uint8_t> slot)
{
    if (slot.size() < kHeaderSize)
        return "the image ends inside the block's header";
    const Result<std::uint32_t> stated = gui_block_stated_length(slot);
    const std::uint32_t length = stated.value;
    if (!stated.ok())
        return "its length field (" + hex(length_field(slot)) + ") is not a multiple of 4";
    if (length < kHeaderSize)
        return "its length field says " + bytes_text(length) + ", less than the 12-byte header";
    if (length > slot.size())
        return "its length field says " + bytes_text(length) + ", but the image ends " + bytes_text(slot.size()) +
               " after the block's start";
    return {};
}

std::string crc_unchecked(const std::string& why)
{
    return "the GUI-data block's CRC-16 could not be checked: " + why;
}

// What a decodable block is worth: its state and warnings go into the
// report, with the stated length and the CRCs where they can be used; the
// result is how far the block really reaches from its start (its stated
// length where it is sound, else where its decoding ends), and `reason`
// says in a few words why it is not sound.
std::uint32_t judge_block(std::span<const std::uint8_t> image, std::uint32_t used, ImageReport& report,
                          std::string& reason)
{
    const std::span<const std::uint8_t> slot = image.subspan(report.offset);
    const std::uint32_t decoded_end = padded_end(used, slot);
    report.state = BlockState::unverified;
    if (image.size() < kHeaderFieldsEnd) {
        reason = "the image is too short to hold the CRC field at 0x26";
        report.warnings.push_back(crc_unchecked(reason));
        return decoded_end;
    }
    report.crc_stored = image_field(image, kGuiCrcField);
    if (report.offset < kHeaderFieldsEnd) {
        reason = "the CRC field at 0x26 lies inside the block";
        report.warnings.push_back(crc_unchecked(reason));
        return decoded_end;
    }
    if (std::string problem = stated_length_problem(slot); !problem.empty()) {
        report.warnings.push_back(crc_unchecked(problem));
        reason = std::move(problem);
        return decoded_end;
    }
    report.old_block_length = gui_block_stated_length(slot).value;
    report.crc_checked = true;
    report.crc_computed = crc16(0xFFFF, slot.first(report.old_block_length));
    report.state = BlockState::sound;
    if (used > report.old_block_length) {
        report.state = BlockState::damaged;
        reason = "decoding it ran past its stated length";
        report.warnings.push_back("decoding the GUI-data block used " + bytes_text(used) + ", more than the " +
                                  bytes_text(report.old_block_length) +
                                  " its length field says: the block is damaged");
    }
    if (report.crc_computed != report.crc_stored) {
        if (report.state == BlockState::sound)
            reason = "its CRC-16 is " + hex16(report.crc_computed) + ", the header at 0x26 says " +
                     hex16(report.crc_stored);
        report.state = BlockState::damaged;
        report.warnings.push_back("the GUI-data block's CRC-16 is " + hex16(report.crc_computed) +
                                  ", the header at 0x26 says " + hex16(report.crc_stored) +
                                  ": the image may be damaged");
    }
    if (report.state == BlockState::sound)
        return report.old_block_length;
    report.warnings.push_back("the GUI data decoded from a damaged block is probably wrong: "
                              "do not flash anything made from it; use another copy of the image");
    return decoded_end;
}

// Whether a run of `run` blank bytes at `at` is blank space: long enough,
// or reaching the end of the image.
bool is_blank_space(std::span<const std::uint8_t> image, std::size_t at, std::uint32_t run)
{
    return run != 0 && (run >= kMinBlankRun || at + run == image.size());
}

// The blank space from `at` on: the runs of blank space that follow one
// another there.
std::uint32_t blank_space(std::span<const std::uint8_t> image, std::size_t at)
{
    std::size_t end = at;
    while (end < image.size()) {
        const std::uint32_t run = blank_run(image.subspan(end));
        if (!is_blank_space(image, end, run))
            break;
        end += run;
    }
    return static_cast<std::uint32_t>(end - at);
}

std::uint32_t room_for(std::uint32_t extent, std::uint32_t blank)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{extent} + blank, kBlockCapacity));
}

// The old block [offset, end) as far as it reaches, the blank space after
// it and the room they make.
void place_old_block(std::span<const std::uint8_t> image, std::uint32_t offset, std::uint32_t extent,
                     ImageReport& report)
{
    report.old_block = {offset, offset + extent};
    report.blank_after = blank_space(image, report.old_block.end);
    report.old_blank = {report.old_block.end, report.old_block.end + report.blank_after};
    report.room = room_for(extent, report.blank_after);
}

Refusal blank_slot_refusal(std::uint32_t offset)
{
    return {ImageError::blank_slot, "there is no GUI-data block at " + hex(offset) +
                                        ": the slot is blank, so the image holds no GUI data to extract "
                                        "(is it a complete copy of the firmware?)"};
}

Refusal undecodable_refusal(const Survey& survey)
{
    return {ImageError::block_undecodable,
            "the GUI-data block at " + hex(survey.offset) +
                " is damaged and cannot be decoded: use another copy of the image (the decoder says: " +
                error_message(survey.decode.error) + ")"};
}

// Inject's own refusals of bytes that survey as a firmware image: a block
// that would cover the CRC field, and a block cut short (the result would
// be an incomplete image). Extract asks them too, to tell whether inject
// takes GUI data into the image.
Refusal inject_image_refusal(const Survey& survey)
{
    if (survey.offset < kHeaderFieldsEnd)
        return {ImageError::offset_inside_header,
                "is not a firmware image that can be patched: its GUI-data offset " + hex(survey.offset) +
                    " lies inside the header fields the block's CRC goes to (below 0x28)"};
    if (survey.kind != ImageSlot::blank && cut_short(survey))
        return truncated_refusal(survey);
    return {};
}

ExtractResult extract(std::span<const std::uint8_t> image, bool keep_data)
{
    ExtractResult result;
    ImageReport& report = result.report;
    const auto refuse = [&](Refusal refusal) {
        result.error = refusal.error;
        result.message = std::move(refusal.message);
        return std::move(result);
    };
    Survey survey = survey_image(image, true, keep_data);
    report.offset = survey.offset;
    if (!survey.ok())
        return refuse({survey.error, std::move(survey.message)});
    report.takes_gui_data = inject_image_refusal(survey).ok();
    if (survey.kind == ImageSlot::blank) {
        place_old_block(image, survey.offset, 0, report);  // how much room the slot has, for whoever fills it
        return refuse(blank_slot_refusal(survey.offset));
    }
    if (cut_short(survey))
        return refuse(truncated_refusal(survey));
    if (survey.decode.error != Error::none)
        return refuse(undecodable_refusal(survey));
    report.decoded_size = gui_block_decoded_size(survey.slot).value;
    report.read_extent = survey.decode.read_extent;
    std::string reason;
    place_old_block(image, survey.offset, judge_block(image, survey.decode.read_extent, report, reason), report);
    if (keep_data)
        result.gui_data = std::move(survey.decode.bytes);
    return result;
}

// A list of ranges as a user reads them: "0x840-0x8ff" (the last byte
// included), "0x840" for one byte; the first three, and how many more.
std::string ranges_text(const std::vector<ImageRange>& ranges)
{
    std::string text;
    constexpr std::size_t kNamed = 3;
    const std::size_t named = std::min(ranges.size(), kNamed);
    for (std::size_t i = 0; i < named; ++i) {
        if (i != 0)
            text += i + 1 == named && ranges.size() <= kNamed ? " and " : ", ";
        text += hex(ranges[i].begin);
        if (ranges[i].size() > 1) {
            text += '-';
            text += hex(ranges[i].end - 1);
        }
    }
    if (ranges.size() > kNamed)
        text += " and " + std::to_string(ranges.size() - kNamed) + " more stretches";
    return text;
}

// The bytes the new block covers past the old block's end, and the stretches
// of them that were not blank space, in the image as it was.
void measure_growth(std::span<const std::uint8_t> image, ImageReport& report)
{
    const std::uint32_t old_end = report.old_block.end;
    const std::uint32_t new_end = report.new_block.end;
    if (new_end <= old_end)
        return;
    report.grown = {old_end, new_end};
    std::size_t at = old_end;
    while (at < new_end) {
        const std::uint32_t run = blank_run(image.subspan(at));
        if (is_blank_space(image, at, run)) {
            at += run;
            continue;
        }
        const std::size_t first = at;
        while (at < new_end) {
            const std::uint32_t next = blank_run(image.subspan(at));
            if (is_blank_space(image, at, next))
                break;
            at += std::max<std::uint32_t>(next, 1);
        }
        const auto last = static_cast<std::uint32_t>(std::min<std::size_t>(at, new_end));
        report.overwritten.push_back({static_cast<std::uint32_t>(first), last});
        report.overwritten_bytes += last - static_cast<std::uint32_t>(first);
    }
    report.grown_from = report.grown.begin;
    report.grown_to = report.grown.end;
    if (!report.overwritten.empty()) {
        report.overwritten_first = report.overwritten.front().begin;
        report.overwritten_last = report.overwritten.back().end - 1;
    }
}

std::string growth_warning(const ImageReport& report, bool old_extent_known)
{
    const std::string old_text = report.blank_slot     ? "none: the slot was blank"
                                 : !old_extent_known   ? "of unknown length: it could not be decoded"
                                                       : bytes_text(report.old_block.size());
    const std::string where = report.overwritten.size() == 1
                                  ? ranges_text(report.overwritten) + ", which was not blank"
                                  : bytes_text(report.overwritten_bytes) + " that were not blank, at " +
                                        ranges_text(report.overwritten);
    return "the new block (" + bytes_text(report.new_block_length) + ") is longer than the old one (" + old_text +
           ") and overwrites " + where +
           ": it may be the leftover tail of an earlier, longer block, or data the firmware keeps there; make sure "
           "the firmware keeps nothing there";
}

std::string hidden_damage_warning(const std::string& what)
{
    return what + ": the new block gets a correct CRC-16, so the new image will look sound, although the copy it "
                  "was made from may be damaged elsewhere too; use another copy of the image if you have one";
}

// Inject, throwing std::bad_alloc.
InjectResult inject(std::vector<std::uint8_t> image, std::span<const std::uint8_t> block)
{
    InjectResult result;
    ImageReport& report = result.report;
    const auto refuse = [&](Refusal refusal) {
        result.error = refusal.error;
        result.message = std::move(refusal.message);
        result.image.clear();
        return std::move(result);
    };
    if (image.size() < kHeaderFieldsEnd)
        return refuse({ImageError::image_too_short, "is too short to be a firmware image (" +
                                                        bytes_text(image.size()) + "; its header alone takes " +
                                                        std::to_string(kHeaderFieldsEnd) + ")"});
    Survey survey = survey_image(image, true, false);
    report.offset = survey.offset;
    if (!survey.ok())
        return refuse({survey.error, std::move(survey.message)});
    if (Refusal refusal = inject_image_refusal(survey); !refusal.ok())
        return refuse(std::move(refusal));
    const std::uint32_t offset = survey.offset;

    // What the old block is worth, and how far it reaches.
    bool old_extent_known = true;
    std::uint32_t old_extent = 0;
    if (survey.kind == ImageSlot::blank) {
        report.blank_slot = true;
    } else if (survey.decode.error != Error::none) {
        old_extent_known = false;
        report.warnings.push_back(hidden_damage_warning(
            std::string("the old GUI-data block is damaged beyond decoding (the decoder says: ") +
            error_message(survey.decode.error) + ")"));
    } else {
        ImageReport judged;
        judged.offset = offset;
        std::string reason;
        old_extent = judge_block(image, survey.decode.read_extent, judged, reason);
        report.old_block_length = judged.old_block_length;
        if (judged.state == BlockState::damaged)
            report.warnings.push_back(hidden_damage_warning("the old GUI-data block is damaged (" + reason + ")"));
        else if (judged.state == BlockState::unverified)
            report.warnings.push_back(
                hidden_damage_warning("the old GUI-data block could not be verified (" + reason + ")"));
    }
    place_old_block(image, offset, old_extent, report);

    if (NewBlockCheck check = check_new_block(block, false); !check.refusal.ok())
        return refuse(std::move(check.refusal));
    if (block.size() > survey.slot.size())
        return refuse({ImageError::block_does_not_fit,
                       "is too short for the new block: the block of " + bytes_text(block.size()) +
                           " does not fit between " + hex(offset) + " and the end of the image (" +
                           bytes_text(image.size()) + ")"});
    report.new_block_length = static_cast<std::uint32_t>(block.size());
    report.new_block = {offset, offset + report.new_block_length};
    measure_growth(image, report);
    if (!report.overwritten.empty())
        report.warnings.push_back(growth_warning(report, old_extent_known));

    report.crc_stored = image_field(image, kGuiCrcField);
    result.image = std::move(image);
    std::copy(block.begin(), block.end(), result.image.begin() + offset);
    report.crc_computed = crc16(0xFFFF, block);
    result.image[kGuiCrcField] = static_cast<std::uint8_t>(report.crc_computed);
    result.image[kGuiCrcField + 1] = static_cast<std::uint8_t>(report.crc_computed >> 8);
    report.crc_checked = true;
    report.blank_after = blank_space(result.image, report.new_block.end);
    report.new_blank = {report.new_block.end, report.new_block.end + report.blank_after};
    return result;
}

}  // namespace

const char* image_error_name(ImageError error) noexcept
{
    const auto index = static_cast<std::size_t>(error);
    return index < kErrors.size() ? kErrors[index].name : "unknown";
}

bool image_error_concerns_gui_data(ImageError error) noexcept
{
    const auto index = static_cast<std::size_t>(error);
    return index < kErrors.size() && kErrors[index].about_gui_data;
}

const char* block_state_name(BlockState state) noexcept
{
    switch (state) {
    case BlockState::sound:
        return "sound";
    case BlockState::damaged:
        return "damaged";
    case BlockState::unverified:
        return "unverified";
    }
    return "unknown";
}

Refusal too_large_image_refusal(std::uint64_t size)
{
    static_assert(kMaxImageSize == std::uint64_t{1} << 30, "the message names the limit");
    if (size <= kMaxImageSize)
        return {};
    return {ImageError::image_too_large, "is too large to be a firmware image (" + bytes_text(size) +
                                             "; images are at most 1 GiB): is this the right file?"};
}

Refusal image_size_refusal(std::uint64_t size) noexcept
{
    if (size <= kMaxImageSize)
        return {};
    return guarded<Refusal>(kNoMemory, [&](Refusal& refusal) { refusal = too_large_image_refusal(size); });
}

Refusal gui_data_size_refusal(std::uint64_t size) noexcept
{
    static_assert(kMaxGuiDataSize == (std::uint64_t{1} << 24) - 1, "the message names the limit");
    if (size <= kMaxGuiDataSize)
        return {};
    return guarded<Refusal>(kNoMemory, [&](Refusal& refusal) {
        refusal = {ImageError::gui_data_too_large,
                   "is too large: GUI data must be smaller than 16 MiB (2^24 bytes), and this is " + bytes_text(size)};
    });
}

ExtractResult extract_gui_data(std::span<const std::uint8_t> image) noexcept
{
    return guarded<ExtractResult>(kNoMemoryToDecode, [&](ExtractResult& result) { result = extract(image, true); });
}

ExtractResult check_image(std::span<const std::uint8_t> image) noexcept
{
    return guarded<ExtractResult>(kNoMemoryToDecode, [&](ExtractResult& result) { result = extract(image, false); });
}

// A result line takes memory: where there is none, the line is empty,
// which no result line is.
std::string extract_result_line(const ImageReport& report) noexcept
{
    char line[64];
    std::snprintf(line, sizeof line, "Decompressed gui data from %08x, size %d", report.offset,
                  static_cast<int>(report.decoded_size));
    try {
        return line;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string inject_result_line(std::size_t block_length) noexcept
{
    try {
        return "Compressed gui data to size " + std::to_string(block_length);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

InjectResult inject_gui_block(std::vector<std::uint8_t> image, std::span<const std::uint8_t> block) noexcept
{
    return guarded<InjectResult>(kNoMemoryToInject,
                                 [&](InjectResult& result) { result = inject(std::move(image), block); });
}

}  // namespace fwgui
