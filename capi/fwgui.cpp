// The C interface: <fwgui/fwgui.h> over the image operations and the codec.
// Each function checks its pointers, calls the C++ operation, and turns its
// result into C: the status from one table per C++ error type, the report's
// fields and texts copied into the caller's fwgui_report, bytes copied into
// the caller's buffers. Every refusal, message and rule is the image
// layer's or the codec's (an image too large to be one included); nothing
// here decides what a file is. No exception leaves a function: the C++
// calls throw none, and a catch-all turns one of this file's own into a
// status all the same.
#include <fwgui/fwgui.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>
#include <fwgui/image.h>
#include <fwgui/result.h>

#include "text.h"

namespace fwgui {
namespace {

static_assert(FWGUI_MAX_IMAGE_SIZE == kMaxImageSize);
static_assert(FWGUI_MAX_GUI_DATA_SIZE == kMaxGuiDataSize && FWGUI_MAX_GUI_DATA_SIZE == kMaxInputSize);
static_assert(FWGUI_MAX_BLOCK_SIZE == kHeaderSize + 2 * std::size_t{kStreamCapacity} &&
              FWGUI_MAX_BLOCK_SIZE >= compress_gui_data_bound(kMaxInputSize));
static_assert(FWGUI_BLOCK_SOUND == static_cast<int>(BlockState::sound) &&
              FWGUI_BLOCK_DAMAGED == static_cast<int>(BlockState::damaged) &&
              FWGUI_BLOCK_UNVERIFIED == static_cast<int>(BlockState::unverified));

// The report keeps the places its fields had before the ranges took words
// of its reserve.
static_assert(offsetof(fwgui_report, old_block) == offsetof(fwgui_report, overwritten_last) + sizeof(std::uint32_t) &&
                  offsetof(fwgui_report, warning_count) - offsetof(fwgui_report, old_block) ==
                      16 * sizeof(std::uint32_t),
              "the fields after the reserve keep their places");

// The status of each ImageError, in the enumeration's order.
constexpr std::array<int, 17> kImageStatuses{{
    FWGUI_OK,
    FWGUI_IMAGE_TOO_LARGE,
    FWGUI_IMAGE_TOO_SHORT,
    FWGUI_OFFSET_BEYOND_IMAGE,
    FWGUI_OFFSET_INSIDE_HEADER,
    FWGUI_BLANK_SLOT,
    FWGUI_NO_BLOCK,
    FWGUI_IMAGE_TRUNCATED,
    FWGUI_BLOCK_UNDECODABLE,
    FWGUI_BLOCK_DOES_NOT_FIT,
    FWGUI_GUI_DATA_TOO_LARGE,
    FWGUI_GUI_DATA_INCOMPRESSIBLE,
    FWGUI_GUI_DATA_UNREADABLE,
    FWGUI_GUI_DATA_IS_IMAGE,
    FWGUI_OUT_OF_MEMORY,
    FWGUI_INTERNAL_ERROR,
    FWGUI_GUI_DATA_BLOCK_MALFORMED,
}};
static_assert(kImageStatuses.size() == static_cast<std::size_t>(ImageError::gui_data_block_malformed) + 1,
              "a status for each ImageError");

// The status of each codec Error, in the enumeration's order. A destination
// or an output that is too small is the caller's capacity; a length field is
// never read by these functions.
constexpr std::array<int, kErrorCount> kCodecStatuses{{
    FWGUI_OK,
    FWGUI_HEADER_TRUNCATED,
    FWGUI_CAPACITY_TOO_SMALL,  // destination_too_small
    FWGUI_STREAM2_OFFSET_OUTSIDE_BLOCK,
    FWGUI_LITLEN_TREE_TRUNCATED,
    FWGUI_LITLEN_TREE_TOO_MANY_NODES,
    FWGUI_LITLEN_TREE_TOO_DEEP,
    FWGUI_STREAM1_TRUNCATED,
    FWGUI_DISTANCE_TREE_TRUNCATED,
    FWGUI_DISTANCE_TREE_TOO_MANY_NODES,
    FWGUI_DISTANCE_TREE_TOO_DEEP,
    FWGUI_STREAM2_TRUNCATED,
    FWGUI_MATCH_BEFORE_START,
    FWGUI_MATCH_PAST_DECLARED_SIZE,
    FWGUI_INPUT_TOO_LARGE,
    FWGUI_STREAM1_FULL,
    FWGUI_STREAM2_FULL,
    FWGUI_CAPACITY_TOO_SMALL,  // block_too_large
    FWGUI_CODE_TOO_LONG,
    FWGUI_STREAM_SIZE_MISMATCH,
    FWGUI_OUT_OF_MEMORY,
    FWGUI_INTERNAL_ERROR,  // length_field_not_multiple_of_4
}};

constexpr int kLastStatus = FWGUI_GUI_DATA_BLOCK_MALFORMED;

// The statuses of the C interface's own: the call's arguments and buffers.
const char* own_status_name(int status)
{
    switch (status) {
    case FWGUI_OK:
        return "ok";
    case FWGUI_INVALID_ARGUMENT:
        return "invalid_argument";
    case FWGUI_CAPACITY_TOO_SMALL:
        return "capacity_too_small";
    default:
        return nullptr;
    }
}

int status_of(ImageError error)
{
    const auto index = static_cast<std::size_t>(error);
    return index < kImageStatuses.size() ? kImageStatuses[index] : FWGUI_INTERNAL_ERROR;
}

int status_of(Error error)
{
    const auto index = static_cast<std::size_t>(error);
    return index < kCodecStatuses.size() ? kCodecStatuses[index] : FWGUI_INTERNAL_ERROR;
}

// A fresh report, or none.
void clear(fwgui_report* report)
{
    if (report != nullptr)
        *report = fwgui_report{};
}

fwgui_range range(const ImageRange& from)
{
    return {from.begin, from.end};
}

// The report's fields and warnings: the GUI data's first (inject), then the
// image's.
void fill(fwgui_report* report, const ImageReport& from, const std::vector<std::string>& gui_data_warnings = {})
{
    if (report == nullptr)
        return;
    report->offset = from.offset;
    report->state = static_cast<int>(from.state);
    report->crc_checked = from.crc_checked ? 1 : 0;
    report->old_block_length = from.old_block_length;
    report->new_block_length = from.new_block_length;
    report->decoded_size = from.decoded_size;
    report->read_extent = from.read_extent;
    report->crc_stored = from.crc_stored;
    report->crc_computed = from.crc_computed;
    report->blank_after = from.blank_after;
    report->room = from.room;
    report->blank_slot = from.blank_slot ? 1 : 0;
    report->grown_from = from.grown_from;
    report->grown_to = from.grown_to;
    report->overwritten_first = from.overwritten_first;
    report->overwritten_last = from.overwritten_last;
    report->old_block = range(from.old_block);
    report->old_blank = range(from.old_blank);
    report->new_block = range(from.new_block);
    report->new_blank = range(from.new_blank);
    report->overwritten_count = static_cast<std::uint32_t>(from.overwritten.size());
    report->overwritten_bytes = from.overwritten_bytes;
    report->gui_data_warning_count = static_cast<std::uint32_t>(gui_data_warnings.size());
    report->takes_gui_data = from.takes_gui_data ? 1 : 0;
    report->warning_count = static_cast<std::uint32_t>(gui_data_warnings.size() + from.warnings.size());
    std::size_t kept = 0;
    for (const auto* warnings : {&gui_data_warnings, &from.warnings})
        for (const std::string& warning : *warnings)
            if (kept < FWGUI_MAX_WARNINGS)
                copy_text(report->warnings[kept++], warning);
}

// The status of an image operation's result, with its refusal in the report.
int refused(fwgui_report* report, ImageError error, std::string_view message)
{
    if (report != nullptr) {
        copy_text(report->message, message);
        report->concerns_gui_data = image_error_concerns_gui_data(error) ? 1 : 0;
    }
    return status_of(error);
}

// What a C++ exception becomes, should one ever come (none is thrown).
int exception_status(fwgui_report* report)
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return refused(report, ImageError::out_of_memory, "");
    } catch (...) {
        return refused(report, ImageError::internal_error, "");
    }
}

std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size)
{
    return {data, size};
}

}  // namespace
}  // namespace fwgui

using namespace fwgui;

extern "C" {

const char* fwgui_version(void)
{
    return FWGUI_VERSION_STRING;
}

const char* fwgui_status_name(int status)
{
    if (const char* name = own_status_name(status))
        return name;
    if (status < 0 || status > kLastStatus)
        return "unknown";
    // The names of the image layer's and the codec's reasons are theirs.
    for (std::size_t i = 1; i < kImageStatuses.size(); ++i)
        if (kImageStatuses[i] == status)
            return image_error_name(static_cast<ImageError>(i));
    for (std::size_t i = 1; i < kCodecStatuses.size(); ++i)
        if (kCodecStatuses[i] == status)
            return error_name(static_cast<Error>(i));
    return "unknown";
}

int fwgui_extract(const uint8_t* image, size_t image_size, uint8_t* gui_data, size_t gui_capacity,
                  size_t* gui_size, fwgui_report* report)
{
    clear(report);
    if (gui_size == nullptr)
        return FWGUI_INVALID_ARGUMENT;
    *gui_size = 0;
    if (image == nullptr && image_size != 0)
        return FWGUI_INVALID_ARGUMENT;
    try {
        const ExtractResult result =
            gui_data == nullptr ? check_image(bytes(image, image_size)) : extract_gui_data(bytes(image, image_size));
        fill(report, result.report);
        if (!result.ok())
            return refused(report, result.error, result.message);
        *gui_size = result.report.decoded_size;
        if (gui_data == nullptr)
            return FWGUI_OK;
        if (result.gui_data.size() > gui_capacity)
            return FWGUI_CAPACITY_TOO_SMALL;
        std::copy(result.gui_data.begin(), result.gui_data.end(), gui_data);
        return FWGUI_OK;
    } catch (...) {
        *gui_size = 0;
        return exception_status(report);
    }
}

int fwgui_check(const uint8_t* image, size_t image_size, fwgui_report* report)
{
    clear(report);
    if (image == nullptr && image_size != 0)
        return FWGUI_INVALID_ARGUMENT;
    try {
        const ExtractResult result = check_image(bytes(image, image_size));
        fill(report, result.report);
        return result.ok() ? FWGUI_OK : refused(report, result.error, result.message);
    } catch (...) {
        return exception_status(report);
    }
}

int fwgui_inject(uint8_t* image, size_t image_size, const uint8_t* gui_data, size_t gui_size, int smallest,
                 fwgui_report* report)
{
    clear(report);
    if ((image == nullptr && image_size != 0) || (gui_data == nullptr && gui_size != 0))
        return FWGUI_INVALID_ARGUMENT;
    try {
        const InjectResult result = inject_gui_data(bytes(image, image_size), bytes(gui_data, gui_size),
                                                    smallest != 0 ? Compression::smallest : Compression::exact);
        fill(report, result.report, result.gui_data_warnings);
        if (report != nullptr)
            report->smallest_block_length = result.smallest_block_length;
        if (!result.ok())
            return refused(report, result.error, result.message);
        if (result.image.size() != image_size)  // never: inject keeps the image's size
            return refused(report, ImageError::internal_error, "");
        std::copy(result.image.begin(), result.image.end(), image);
        return FWGUI_OK;
    } catch (...) {
        return exception_status(report);
    }
}

int fwgui_compress(const uint8_t* data, size_t size, int smallest, uint8_t* block, size_t capacity,
                   size_t* block_size)
{
    if (block_size == nullptr)
        return FWGUI_INVALID_ARGUMENT;
    *block_size = 0;
    if (data == nullptr && size != 0)
        return FWGUI_INVALID_ARGUMENT;
    try {
        // Without a block, one of the bound's length takes it, to learn its length.
        std::vector<std::uint8_t> own;
        std::span<std::uint8_t> out(block, block == nullptr ? 0 : capacity);
        if (block == nullptr) {
            own.resize(compress_gui_data_bound(size));
            out = own;
        }
        const Result<std::uint32_t> length = smallest != 0 ? compress_gui_data_smallest(out, bytes(data, size))
                                                           : compress_gui_data(out, bytes(data, size));
        if (length.ok() || length.error == Error::block_too_large)
            *block_size = length.value;
        return status_of(length.error);
    } catch (const std::bad_alloc&) {
        *block_size = 0;
        return FWGUI_OUT_OF_MEMORY;
    } catch (...) {
        *block_size = 0;
        return FWGUI_INTERNAL_ERROR;
    }
}

int fwgui_decompress(const uint8_t* block, size_t size, uint8_t* data, size_t capacity, size_t* data_size)
{
    if (data_size == nullptr)
        return FWGUI_INVALID_ARGUMENT;
    *data_size = 0;
    if (block == nullptr && size != 0)
        return FWGUI_INVALID_ARGUMENT;
    try {
        const Result<std::uint32_t> declared = gui_block_decoded_size(bytes(block, size));
        if (!declared.ok())
            return status_of(declared.error);
        *data_size = declared.value;
        if (data == nullptr)
            return FWGUI_OK;
        if (declared.value > capacity)
            return FWGUI_CAPACITY_TOO_SMALL;
        const Result<std::uint32_t> produced = decompress_gui_data(std::span(data, declared.value), bytes(block, size));
        if (!produced.ok())
            *data_size = 0;
        return status_of(produced.error);
    } catch (const std::bad_alloc&) {
        *data_size = 0;
        return FWGUI_OUT_OF_MEMORY;
    } catch (...) {
        *data_size = 0;
        return FWGUI_INTERNAL_ERROR;
    }
}

}  // extern "C"
