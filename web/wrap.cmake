# Makes the page's fwgui.js: the Emscripten module (MODULE) and the code that
# drives it (CODEC) inside one function, fwguiCodec(scope). The page loads
# the file with a plain script tag, which also works on a page opened from
# disk, and starts a worker from that function's own source text through a
# Blob URL: a page opened from disk may not start a worker from a file, but
# may from a Blob. Where no worker starts, the page calls the function itself.
#   cmake -DMODULE=... -DCODEC=... -DOUTPUT=... -P wrap.cmake
file(READ "${MODULE}" module)
file(READ "${CODEC}" codec)
file(WRITE "${OUTPUT}"
  "// fwgui's codec for the web page: the image operations compiled to WebAssembly\n"
  "// (the module below) and codec.js, which drives them. Built by web/wrap.cmake.\n"
  "function fwguiCodec(scope) {\n")
file(APPEND "${OUTPUT}" "${module}")
file(APPEND "${OUTPUT}" "\n")
file(APPEND "${OUTPUT}" "${codec}")
file(APPEND "${OUTPUT}" "}\n")
