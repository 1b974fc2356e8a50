// The extension fwgui._fwgui: the image operations of <fwgui/image.h> and
// the bare codec, for Python, behind the package's functions
// (fwgui/__init__.py, which documents them). Each function takes its inputs
// as bytes-like objects, seen in place through the buffer protocol (no copy
// on the way in), hands them to the same C++ calls the command line makes,
// and gives back bytes, a fwgui.Report, or one exception of the fwgui.Error
// family with the command line's message. The Report and the exceptions are
// plain Python classes (fwgui/_types.py); this file builds and raises them.
//
// The GIL is released around every call into the codec and the image
// layer, which keep no state between calls, so threads can work on several
// images at once. While it is released the arguments stay alive (the
// caller holds them) and their buffers stay exported: a bytearray cannot be
// resized nor an mmap closed under the call. Their bytes can still be
// changed by another thread: the GUI data that inject and compress take is
// copied first and compared with the buffer at the end, and the image that
// inject copies is compared with the new one, so that a change during the
// call is refused as such rather than written or taken for a fault of the
// compressor. Results are written into Python objects only once the GIL is
// back, except for compress and decompress, which write into a bytes object
// of their own that no other code can see yet.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>
#include <fwgui/image.h>
#include <fwgui/result.h>

#ifndef FWGUI_VERSION
#define FWGUI_VERSION "unknown"
#endif

namespace py = pybind11;
using namespace pybind11::literals;

namespace fwgui {
namespace {

// The classes of fwgui/_types.py, looked up once when the module loads and
// kept for the life of the process.
struct Types {
    py::handle report;
    py::handle image_error;
    py::handle gui_data_error;
    py::handle codec_error;
    py::handle damaged_error;
};
Types types;

// A bytes-like argument (bytes, bytearray, memoryview, mmap, array('B')...),
// seen in place: C-contiguous, one byte per item, read-only or not. The
// buffer stays exported until the view is destroyed, which happens with the
// GIL held.
class ByteView {
public:
    ByteView(const py::handle& object, const char* name)
    {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0)
            throw py::error_already_set();
        if (view_.itemsize != 1) {
            const std::string format = view_.format != nullptr ? view_.format : "B";
            const auto itemsize = view_.itemsize;
            PyBuffer_Release(&view_);
            throw py::type_error(std::string(name) + " must be bytes-like with one byte per item; this buffer has " +
                                 std::to_string(itemsize) + "-byte items (format '" + format + "')");
        }
    }
    ~ByteView() { PyBuffer_Release(&view_); }
    ByteView(const ByteView&) = delete;
    ByteView& operator=(const ByteView&) = delete;

    std::span<const std::uint8_t> bytes() const
    {
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// A new bytes object of `size` bytes to write into, and its bytes.
py::bytes new_bytes(std::size_t size)
{
    PyObject* object = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (object == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(object);
}

std::span<std::uint8_t> writable_bytes(py::bytes& object)
{
    return {reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(object.ptr())),
            static_cast<std::size_t>(PyBytes_GET_SIZE(object.ptr()))};
}

// Shortens a bytes object that no other code holds yet.
py::bytes shortened(py::bytes object, std::size_t size)
{
    PyObject* raw = object.release().ptr();
    if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(size)) != 0)
        throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(raw);
}

py::bytes bytes_of(const std::vector<std::uint8_t>& bytes)
{
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

[[noreturn]] void raise_object(const py::handle& type, const py::object& error)
{
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raise(const py::handle& type, const std::string& message, const char* code, const char* subject)
{
    raise_object(type, type(message, code, subject));
}

// A flag argument: True or False, and nothing taken for one.
bool flag(const py::handle& value, const char* name)
{
    if (!PyBool_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be True or False, not " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    return value.ptr() == Py_True;
}

// Whether a buffer's bytes are still those the call worked on.
bool unchanged(std::span<const std::uint8_t> now, std::span<const std::uint8_t> then)
{
    return std::equal(now.begin(), now.end(), then.begin(), then.end());
}

// Another thread changed an input while the call read it.
[[noreturn]] void raise_changed(const py::handle& type, const char* subject)
{
    raise(type,
          "changed while fwgui was reading it (another thread wrote to it during the call): nothing was made "
          "from it; leave a buffer unchanged until the call that reads it returns",
          "changed_during_call", subject);
}

// An image-layer refusal, about the image or the GUI data, as the command
// line tells it after "fwgui: FILE: ".
[[noreturn]] void raise_image_error(ImageError error, const std::string& message)
{
    const bool about_gui_data = image_error_concerns_gui_data(error);
    raise(about_gui_data ? types.gui_data_error : types.image_error, message, image_error_name(error),
          about_gui_data ? "gui_data" : "image");
}

[[noreturn]] void raise_codec_error(Error error, const char* subject)
{
    raise(types.codec_error, error_message(error), error_name(error), subject);
}

// The warnings: the GUI data's first (inject), then the image's.
py::tuple texts(const std::vector<std::string>& first, const std::vector<std::string>& then)
{
    py::tuple tuple(first.size() + then.size());
    std::size_t i = 0;
    for (const auto* lines : {&first, &then})
        for (const std::string& line : *lines)
            tuple[i++] = py::str(line);
    return tuple;
}

// A range of the image as Python's own: its stop excluded.
py::object range_object(const ImageRange& range)
{
    return py::handle(reinterpret_cast<PyObject*>(&PyRange_Type))(range.begin, range.end);
}

// What a report says, with None for what is unknown or does not apply to
// the operation (an inject report or one of extract and check).
// gui_data_warnings: inject's, about the GUI data.
py::object report_object(const ImageReport& report, bool injected, std::size_t image_size,
                         const std::vector<std::string>& gui_data_warnings = {})
{
    const auto known = [](bool is_known, auto value) { return is_known ? py::cast(value) : py::none(); };
    const auto known_range = [](bool is_known, const ImageRange& range) {
        return is_known ? range_object(range) : py::none();
    };
    const bool grown = injected && report.grown_to > report.grown_from;
    const bool overwritten = grown && (report.overwritten_first != 0 || report.overwritten_last != 0);
    // Where an old block could not be decoded, inject does not know where it ended.
    const bool old_extent_known = !injected || report.blank_slot || !report.old_block.empty();
    py::object overwritten_ranges = py::none();
    if (injected) {
        py::tuple ranges(report.overwritten.size());
        for (std::size_t i = 0; i < report.overwritten.size(); ++i)
            ranges[i] = range_object(report.overwritten[i]);
        overwritten_ranges = std::move(ranges);
    }
    return types.report(
        "state"_a = block_state_name(report.state), "offset"_a = report.offset,
        "old_block_length"_a = known(injected ? report.old_block_length != 0 : report.crc_checked,
                                     report.old_block_length),
        "new_block_length"_a = known(injected, report.new_block_length),
        "decoded_size"_a = known(!injected, report.decoded_size),
        "read_extent"_a = known(!injected, report.read_extent), "crc_checked"_a = report.crc_checked,
        "crc_stored"_a = known(image_size >= kHeaderFieldsEnd, report.crc_stored),
        "crc_computed"_a = known(report.crc_checked, report.crc_computed), "blank_after"_a = report.blank_after,
        "room"_a = report.room, "blank_slot"_a = known(injected, report.blank_slot),
        "grown_first"_a = known(grown, report.grown_from), "grown_last"_a = known(grown, report.grown_to - 1),
        "overwritten_first"_a = known(overwritten, report.overwritten_first),
        "overwritten_last"_a = known(overwritten, report.overwritten_last), "warnings"_a = texts(gui_data_warnings, report.warnings),
        "old_block"_a = known_range(old_extent_known, report.old_block),
        "old_blank"_a = known_range(old_extent_known, report.old_blank),
        "new_block"_a = known_range(injected, report.new_block), "new_blank"_a = known_range(injected, report.new_blank),
        "grown"_a = known_range(grown, report.grown), "overwritten"_a = overwritten_ranges,
        "overwritten_bytes"_a = known(injected, report.overwritten_bytes),
        "gui_data_warning_count"_a = known(injected, gui_data_warnings.size()));
}

// What inject says of an old block that is not sound.
constexpr const char* kHidingConsequence =
    "injecting would hide that under a new CRC-16; allow_damaged=True injects all the same";

// The refusal of a block that is not sound, with what it gave: the image
// layer's warnings say what is wrong.
[[noreturn]] void raise_damaged(const ImageReport& report, const std::string& consequence, py::object gui_data,
                                py::object report_value)
{
    std::string message;
    for (const std::string& warning : report.warnings)
        message += warning + "; ";
    message += consequence;
    raise_object(types.damaged_error, types.damaged_error(message, block_state_name(report.state), "image",
                                                          "gui_data"_a = std::move(gui_data),
                                                          "report"_a = std::move(report_value)));
}

// Extract or check (which refuse an image too large to be one unread, as
// the command line does), and the image's size.
std::pair<ExtractResult, std::size_t> extract_or_check(const py::object& image_object, bool keep_data)
{
    const ByteView image(image_object, "image");
    ExtractResult result;
    {
        const py::gil_scoped_release released;
        result = keep_data ? extract_gui_data(image.bytes()) : check_image(image.bytes());
    }
    if (!result.ok())
        raise_image_error(result.error, result.message);
    return {std::move(result), image.bytes().size()};
}

py::tuple extract(const py::object& image_object, const py::object& allow_damaged)
{
    const bool damaged_allowed = flag(allow_damaged, "allow_damaged");
    const auto [result, image_size] = extract_or_check(image_object, true);
    py::object gui_data = bytes_of(result.gui_data);
    py::object report = report_object(result.report, false, image_size);
    if (result.report.state != BlockState::sound && !damaged_allowed)
        raise_damaged(result.report, "allow_damaged=True gives the GUI data all the same", gui_data, report);
    return py::make_tuple(gui_data, report);
}

py::object check(const py::object& image_object)
{
    const auto [result, image_size] = extract_or_check(image_object, false);
    return report_object(result.report, false, image_size);
}

py::tuple inject(const py::object& image_object, const py::object& gui_data_object, const py::object& smallest,
                 const py::object& allow_damaged)
{
    const Compression compression = flag(smallest, "smallest") ? Compression::smallest : Compression::exact;
    const bool damaged_allowed = flag(allow_damaged, "allow_damaged");
    const ByteView image(image_object, "image");
    const ByteView gui_data(gui_data_object, "gui_data");
    InjectResult result;
    ExtractResult old_block;
    bool gui_data_changed = false;
    bool image_changed = false;
    {
        const py::gil_scoped_release released;
        // A block that is not sound would look sound under the new CRC.
        if (!damaged_allowed)
            old_block = check_image(image.bytes());
        const std::vector<std::uint8_t> gui_copy(gui_data.bytes().begin(), gui_data.bytes().end());
        result = inject_gui_data(image.bytes(), gui_copy, compression);
        gui_data_changed = !unchanged(gui_data.bytes(), gui_copy);
        if (result.ok()) {
            // The new image is the image but for the block and its CRC.
            const std::size_t block_end = std::size_t{result.report.offset} + result.report.new_block_length;
            const std::span<const std::uint8_t> old_bytes = image.bytes();
            const std::span<const std::uint8_t> new_bytes = result.image;
            image_changed = old_bytes.size() != new_bytes.size() ||
                            !unchanged(old_bytes.first(kGuiCrcField), new_bytes.first(kGuiCrcField)) ||
                            !unchanged(old_bytes.subspan(kHeaderFieldsEnd, result.report.offset - kHeaderFieldsEnd),
                                       new_bytes.subspan(kHeaderFieldsEnd, result.report.offset - kHeaderFieldsEnd)) ||
                            !unchanged(old_bytes.subspan(block_end), new_bytes.subspan(block_end));
        }
    }
    if (gui_data_changed)
        raise_changed(types.gui_data_error, "gui_data");
    if (!result.ok())
        raise_image_error(result.error, result.message);
    if (image_changed)
        raise_changed(types.image_error, "image");
    if (!damaged_allowed && old_block.ok() && old_block.report.state != BlockState::sound)
        raise_damaged(old_block.report, kHidingConsequence, py::none(),
                      report_object(old_block.report, false, image.bytes().size()));
    // A block beyond decoding has no report of its own: check's refusal
    // says what is wrong with it.
    if (!damaged_allowed && old_block.error == ImageError::block_undecodable)
        raise_object(types.damaged_error,
                     types.damaged_error(old_block.message + "; " + kHidingConsequence,
                                         image_error_name(old_block.error), "image", "gui_data"_a = py::none(),
                                         "report"_a = py::none()));
    return py::make_tuple(bytes_of(result.image),
                          report_object(result.report, true, image.bytes().size(), result.gui_data_warnings));
}

py::bytes compress(const py::object& data_object, const py::object& smallest_object)
{
    const bool smallest = flag(smallest_object, "smallest");
    const ByteView data(data_object, "data");
    // An output of the bound never fails for want of room.
    py::bytes block = new_bytes(compress_gui_data_bound(data.bytes().size()));
    Result<std::uint32_t> length;
    bool changed = false;
    {
        const py::gil_scoped_release released;
        const std::vector<std::uint8_t> copy(data.bytes().begin(), data.bytes().end());
        length = smallest ? compress_gui_data_smallest(writable_bytes(block), copy)
                          : compress_gui_data(writable_bytes(block), copy);
        changed = !unchanged(data.bytes(), copy);
    }
    if (changed)
        raise_changed(types.codec_error, "data");
    if (!length.ok())
        raise_codec_error(length.error, "data");
    return shortened(std::move(block), length.value);
}

py::bytes decompress(const py::object& block_object)
{
    const ByteView block(block_object, "block");
    const Result<std::uint32_t> size = gui_block_decoded_size(block.bytes());
    if (!size.ok())
        raise_codec_error(size.error, "block");
    py::bytes data = new_bytes(size.value);
    Result<std::uint32_t> produced;
    {
        const py::gil_scoped_release released;
        produced = decompress_gui_data(writable_bytes(data), block.bytes());
    }
    if (!produced.ok())
        raise_codec_error(produced.error, "block");
    return data;
}

}  // namespace
}  // namespace fwgui

PYBIND11_MODULE(_fwgui, m)
{
    using namespace fwgui;
    const py::module_ classes = py::module_::import("fwgui._types");
    const auto keep = [&](const char* name) { return py::object(classes.attr(name)).release(); };
    types = {keep("Report"), keep("ImageError"), keep("GuiDataError"), keep("CodecError"), keep("DamagedError")};

    m.doc() = "The extension behind the package fwgui, which documents each function: use `import fwgui`.";
    m.attr("__version__") = FWGUI_VERSION;
    m.attr("MAX_IMAGE_SIZE") = kMaxImageSize;
    m.attr("MAX_GUI_DATA_SIZE") = kMaxGuiDataSize;
    m.attr("GUI_OFFSET_FIELD") = kGuiOffsetField;
    m.attr("GUI_CRC_FIELD") = kGuiCrcField;
    m.def("extract", &extract, py::arg("image"), py::arg("allow_damaged"), "fwgui.extract");
    m.def("check", &check, py::arg("image"), "fwgui.check");
    m.def("inject", &inject, py::arg("image"), py::arg("gui_data"), py::arg("smallest"), py::arg("allow_damaged"),
          "fwgui.inject");
    m.def("compress", &compress, py::arg("data"), py::arg("smallest"), "fwgui.compress");
    m.def("decompress", &decompress, py::arg("block"), "fwgui.decompress");
}
