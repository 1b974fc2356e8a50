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
// resized nor an mmap closed under the call. Results are written into
// Python objects only once the GIL is back, except for compress and
// decompress, which write into a bytes object of their own that no other
// code can see yet.
#include <pybind11/pybind11.h>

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

[[noreturn]] void raise(const py::handle& type, const std::string& message, const char* code, const char* subject)
{
    const py::object error = type(message, code, subject);
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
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

py::object report_object(const ImageReport& report)
{
    py::tuple warnings(report.warnings.size());
    for (std::size_t i = 0; i < report.warnings.size(); ++i)
        warnings[i] = py::str(report.warnings[i]);
    return types.report("state"_a = block_state_name(report.state), "offset"_a = report.offset,
                        "old_block_length"_a = report.old_block_length,
                        "new_block_length"_a = report.new_block_length, "decoded_size"_a = report.decoded_size,
                        "read_extent"_a = report.read_extent, "crc_checked"_a = report.crc_checked,
                        "crc_stored"_a = report.crc_stored, "crc_computed"_a = report.crc_computed,
                        "blank_after"_a = report.blank_after, "room"_a = report.room,
                        "blank_slot"_a = report.blank_slot, "grown_from"_a = report.grown_from,
                        "grown_to"_a = report.grown_to, "overwritten_first"_a = report.overwritten_first,
                        "overwritten_last"_a = report.overwritten_last, "warnings"_a = warnings);
}

// Extract or check, with the command line's refusal of an image too large
// to be one (it refuses such a file unread).
ExtractResult extract_or_check(const py::object& image_object, bool keep_data)
{
    const ByteView image(image_object, "image");
    ExtractResult result;
    {
        const py::gil_scoped_release released;
        if (Refusal refusal = image_size_refusal(image.bytes().size()); !refusal.ok())
            result = {refusal.error, std::move(refusal.message), {}, {}};
        else
            result = keep_data ? extract_gui_data(image.bytes()) : check_image(image.bytes());
    }
    if (!result.ok())
        raise_image_error(result.error, result.message);
    return result;
}

py::tuple extract(const py::object& image_object)
{
    const ExtractResult result = extract_or_check(image_object, true);
    return py::make_tuple(bytes_of(result.gui_data), report_object(result.report));
}

py::object check(const py::object& image_object)
{
    return report_object(extract_or_check(image_object, false).report);
}

py::tuple inject(const py::object& image_object, const py::object& gui_data_object, bool smallest)
{
    const ByteView image(image_object, "image");
    const ByteView gui_data(gui_data_object, "gui_data");
    InjectResult result;
    {
        const py::gil_scoped_release released;
        result = inject_gui_data(image.bytes(), gui_data.bytes(), smallest ? Compression::smallest : Compression::exact);
    }
    if (!result.ok())
        raise_image_error(result.error, result.message);
    return py::make_tuple(bytes_of(result.image), report_object(result.report));
}

py::bytes compress(const py::object& data_object, bool smallest)
{
    const ByteView data(data_object, "data");
    // An output of the bound never fails for want of room.
    py::bytes block = new_bytes(compress_gui_data_bound(data.bytes().size()));
    Result<std::uint32_t> length;
    {
        const py::gil_scoped_release released;
        length = smallest ? compress_gui_data_smallest(writable_bytes(block), data.bytes())
                          : compress_gui_data(writable_bytes(block), data.bytes());
    }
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
    types = {keep("Report"), keep("ImageError"), keep("GuiDataError"), keep("CodecError")};

    m.doc() = "The extension behind the package fwgui, which documents each function: use `import fwgui`.";
    m.attr("__version__") = FWGUI_VERSION;
    m.attr("MAX_IMAGE_SIZE") = kMaxImageSize;
    m.attr("MAX_GUI_DATA_SIZE") = kMaxGuiDataSize;
    m.attr("GUI_OFFSET_FIELD") = kGuiOffsetField;
    m.attr("GUI_CRC_FIELD") = kGuiCrcField;
    m.def("extract", &extract, py::arg("image"), "fwgui.extract");
    m.def("check", &check, py::arg("image"), "fwgui.check");
    m.def("inject", &inject, py::arg("image"), py::arg("gui_data"), py::arg("smallest"), "fwgui.inject");
    m.def("compress", &compress, py::arg("data"), py::arg("smallest"), "fwgui.compress");
    m.def("decompress", &decompress, py::arg("block"), "fwgui.decompress");
}
