// The command line: usage, options, the modes and their result lines and
// messages, and what inject writes, through real runs of the tool.
#include <gtest/gtest.h>

#include <optional>

#include <fwgui/image.h>

#include "block_builder.h"
#include "reference_codec.h"
#include "test_support.h"

namespace fwgui {
namespace {

using test::Bytes;

// The length the block at `offset` states in its bytes 0-2.
std::uint32_t read_length_field(const Bytes& image, std::size_t offset)
{
    // The three bytes, low byte first, form a 24-bit value that is then divided by 4: bytes 0x10,
    // 0x00 and 0x01 give 0x010010 = 65552, which is a length of 16388. Shifts bind tighter than |,
    // so each byte is shifted before the OR.
    return (image[offset] | image[offset + 1] << 8 | image[offset + 2] << 16) / 4u;
}

std::uint16_t crc_field(const Bytes& image)
{
    // The two bytes are read low byte first, so 0x0f followed by 0xbd reads as 0xbd0f.
    return static_cast<std::uint16_t>(image[0x26] | image[0x27] << 8);
}


std::string usage_text()
{
    // FWGUI_EXE is the path the tool is run by; the tests compare the usage text whole, so every
    // line must match.
    return std::string("DS firmware GUI data extractor and injector\n"
                       "Usage:\n") +
           FWGUI_EXE +
           " firmware.bin [-e or -i] gui.bin\n"
           " firmware.bin: filename of firmware\n"
           " -e: extract gui data\n"
           " -i: inject gui data\n"
           " gui.bin: output or input of gui data\n";
}

TEST(Tool, WrongArgumentCountPrintsUsageAndTouchesNothing)
{
    test::TempDir dir;
    const std::string image = dir / "image.bin";
    test::write_file(image, test::make_image(256, 64, test::kExampleBlock));
    // Zero, two and four arguments: each is a wrong count.
    const std::vector<std::vector<std::string>> argument_lists = {
        {}, {image, "-e"}, {image, "-e", dir / "gui.bin", "extra"}};
    for (const auto& args : argument_lists) {
        const test::RunResult run = test::run_fwgui(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, usage_text());
        EXPECT_EQ(run.err, "");
    }
    // Only image.bin remains, so no run created gui.bin or any other file.
    EXPECT_EQ(test::entries_in(dir.path), 1u);
}

TEST(Tool, AnyModeButDashIExtractsButOnlyDashEReplacesAFile)
{
    test::TempDir dir;
    const std::string image = dir / "image.bin";
    test::write_file(image, test::make_image(256, 24, test::kExampleBlock));  // field holds 3
    // Stands for data a user meant to inject; the test checks afterwards that it is unharmed.
    const Bytes edited = test::bytes_of("the user's new GUI data");
    // A mistyped or pasted mode (the last one an em dash) still extracts to a
    // new file, but never over one that exists: it may be the data the user
    // meant to inject.
    const std::vector<std::string> modes = {"-e", "-x", "-I", "i", "--inject", "\xe2\x80\x94i"};
    for (const std::string& mode : modes) {
        // &mode - modes.data() is the mode's index, so each mode extracts to a new file of its
        // own, fresh0 to fresh5.
        const std::string fresh = dir / ("fresh" + std::to_string(&mode - modes.data()));
        const test::RunResult run = test::run_fwgui({image, mode, fresh});
        EXPECT_EQ(run.status, 0) << mode << ": " << run.err;
        // 00000018 is the offset 24 written as eight hex digits, and 27 is the length of the
        // decoded text.
        EXPECT_EQ(run.out, "Decompressed gui data from 00000018, size 27\n");
        EXPECT_EQ(test::read_file(fresh), test::bytes_of("abcabcXabcYbcabcXbcabcYabcX")) << mode;

        // The file is rewritten on every pass because the -e pass below replaces it.
        const std::string existing = dir / "edited.bin";
        test::write_file(existing, edited);
        const test::RunResult over = test::run_fwgui({image, mode, existing});
        // Only -e may replace an existing file; the content it writes is not compared here.
        if (mode == "-e") {
            EXPECT_EQ(over.status, 0);
            continue;
        }
        // Any other mode fails with status 2, quotes itself in the message and leaves the file
        // exactly as written.
        EXPECT_EQ(over.status, 2) << mode;
        EXPECT_EQ(over.err, "fwgui: " + existing + ": '" + mode +
                                "' is neither -e nor -i, and extracting would replace this file: use -e to extract "
                                "over it, or -i to inject it\n");
        EXPECT_EQ(over.out, "");
        EXPECT_EQ(test::read_file(existing), edited) << mode;
    }
}

TEST(Tool, OptionsComeBeforeTheImage)
{
    const std::string usage = usage_text();
    const test::RunResult help = test::run_fwgui({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind from position 0 can only match at the start, so this checks that the help output
    // begins with the usage text.
    EXPECT_EQ(help.out.rfind(usage, 0), 0u);
    EXPECT_NE(help.out.find(" --check firmware.bin...: "), std::string::npos);
    EXPECT_EQ(help.err, "");
    const test::RunResult h = test::run_fwgui({"-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, help.out);
    const test::RunResult version = test::run_fwgui({"--version"});
    EXPECT_EQ(version.status, 0);
    // FWGUI_VERSION is joined with the literals at compile time, so the line must match exactly.
    EXPECT_EQ(version.out, "fwgui " FWGUI_VERSION "\n");
    // An option with the wrong arguments is a usage error, as a wrong count is.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check"}, {"--help", "x"}, {"--version", "x", "-e", "y"},
          {"--smallest", "x", "-e", "y"}, {"--smallest", "x", "-i"}}) {
        // Each list starts with a known option but gives a count that option does not take;
        // args[0] names the case when a check fails.
        const test::RunResult run = test::run_fwgui(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.out, usage) << args[0];
    }
    // An unknown option names itself, whatever follows it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--chek", "fw.bin"}, {"--smalest", "fw.bin", "-i", "gui.bin"},
          {"-x", "fw.bin", "gui.bin"}, {"--Help"}}) {
        // An unknown option fails before any file is opened, whatever follows it; -x is refused in
        // this position, although it extracts when it stands where the mode goes.
        const test::RunResult run = test::run_fwgui(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_EQ(run.err, "fwgui: " + args[0] + ": unknown option; " FWGUI_EXE
                                                 " --help lists the options, which come before the firmware image "
                                                 "(a file whose name begins with - can be given as ./" +
                               args[0] + ")\n")
            << args[0];
    }
}

TEST(Tool, ArgumentSlipsAreRefusedBeforeAnyFileIsTouched)
{
    test::TempDir dir;
    const Bytes image = test::make_image(256, 64, test::kExampleBlock);
    test::write_file(dir / "fw.bin", image);
    test::write_file(dir / "new.bin", test::bytes_of("new GUI data"));
    // FWGUI_EXE is joined with the literal before the mode, so the suggested command names the
    // real executable path.
    const auto swapped = [](const std::string& mode) {
        return "is a mode, not a file: are the arguments swapped? The firmware image comes first, then the mode: " FWGUI_EXE
               " firmware.bin " +
               mode + " gui.bin";
    };
    struct Case {
        std::vector<std::string> args;
        std::string named;  // the file the message names
        std::string message;
    };
    // Each case must fail with status 2 and touch no file; an empty name is quoted as '' in the
    // message.
    const Case cases[] = {
        // A mode where a file belongs: no file named "-i" is made.
        {{dir / "fw.bin", dir / "new.bin", "-i"}, "-i", swapped("-i")},
        {{dir / "fw.bin", dir / "new.bin", "-e"}, "-e", swapped("-e")},
        {{dir / "fw.bin", "-i", "-e"}, "-e", swapped("-e")},
        {{"-i", dir / "fw.bin", dir / "new.bin"}, "-i", swapped("-i")},
        {{"-e", dir / "fw.bin", dir / "new.bin"}, "-e", swapped("-e")},
        // An empty name.
        {{dir / "fw.bin", "-e", ""}, "''", "the file name is empty: name a file"},
        {{dir / "fw.bin", "-i", ""}, "''", "the file name is empty: name a file"},
        {{"", "-e", dir / "out.bin"}, "''", "the file name is empty: name a file"},
        {{"--check", ""}, "''", "the file name is empty: name a file"},
    };
    for (const Case& c : cases) {
        const test::RunResult run = test::run_fwgui(c.args);
        EXPECT_EQ(run.status, 2) << c.named;
        EXPECT_EQ(run.err, "fwgui: " + c.named + ": " + c.message + "\n");
        EXPECT_EQ(run.out, "") << c.named;
        EXPECT_FALSE(std::filesystem::exists("-i"));  // in the directory the tests run in
        EXPECT_FALSE(std::filesystem::exists("-e"));
    }
    EXPECT_EQ(test::read_file(dir / "fw.bin"), image);
    EXPECT_EQ(test::read_file(dir / "new.bin"), test::bytes_of("new GUI data"));
    // The directory holds just the two files written here, and both are unchanged.
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"fw.bin", "new.bin"}));
}

TEST(Tool, CheckReportsEachImageAndItsStatusSaysTheWorst)
{
    test::TempDir dir;
    // The block in the sample starts at 0x2000, as the report below shows.
    const Bytes sample = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    Bytes damaged = sample;
    damaged[0x26] ^= 1;  // the CRC field no longer matches
    Bytes unverified = sample;
    unverified[0x2000] |= 1;  // the length field is no multiple of 4
    test::write_file(dir / "sound.bin", sample);
    test::write_file(dir / "damaged.bin", damaged);
    test::write_file(dir / "unverified.bin", unverified);
    // GUI data is not a firmware image, so --check cannot report on this file.
    test::write_file(dir / "gui.bin", test::gui_data_file("gui1.bin"));
    const std::string sound = dir / "sound.bin";

    // With one sound image, --check returns status 0 and prints an eight-line report whose values
    // come from the sample.
    const test::RunResult one = test::run_fwgui({"--check", sound});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, sound +
                           ": sound\n"
                           "  block offset: 0x2000\n"
                           "  block length: 65928\n"
                           "  decoded size: 177064\n"
                           "  crc stored: 0xbd0f\n"
                           "  crc computed: 0xbd0f\n"
                           "  blank after block: 188024\n"
                           "  largest block that fits: 253952\n");
    EXPECT_EQ(one.err, "");

    struct Case {
        std::vector<std::string> names;
        int status;
    };
    // Damage gives status 3 and an unreadable file gives 2; when both occur, 2 wins, as in the
    // last case.
    const Case cases[] = {
        {{"sound.bin", "damaged.bin"}, 3},
        {{"unverified.bin"}, 3},
        {{"sound.bin", "gui.bin"}, 2},
        {{"damaged.bin", "missing.bin", "sound.bin"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--check"};
        for (const std::string& name : c.names)
            args.push_back(dir / name);
        const test::RunResult run = test::run_fwgui(args);
        EXPECT_EQ(run.status, c.status) << c.names[0] << "...";
        // One report for each image that could be read, in order.
        std::size_t at = 0;
        for (const std::string& name : c.names) {
            // Each search starts from the previous match, so the reports must appear in argument
            // order.
            const std::size_t found = run.out.find(dir / name + ": ", at);
            // An unreadable file gets no report, only an error line on stderr that names it.
            if (name == "gui.bin" || name == "missing.bin") {
                EXPECT_EQ(found, std::string::npos) << name;
                EXPECT_NE(run.err.find("fwgui: " + dir / name + ": "), std::string::npos) << name;
                continue;
            }
            ASSERT_NE(found, std::string::npos) << name;
            at = found;
        }
    }
    EXPECT_NE(test::run_fwgui({"--check", dir / "damaged.bin"}).out.find("damaged.bin: damaged\n"), std::string::npos);
    // A length field that is no multiple of 4 leaves the CRC unchecked, and the report shows this
    // as "not checked".
    EXPECT_NE(test::run_fwgui({"--check", dir / "unverified.bin"}).out.find("  crc computed: not checked\n"),
              std::string::npos);
}

TEST(Tool, MessagesStayOnOneLine)
{
    test::TempDir dir;
    // A newline, a tab and an escape sequence in the name could split or colour an error line.
    const std::string odd = dir / "line\nbreak\tand\x1b[31mcolour.bin";
    const test::RunResult run = test::run_fwgui({odd, "-e", dir / "gui.bin"});
    EXPECT_EQ(run.status, 2);
#ifdef _WIN32
    // Windows refuses such names itself, so there the tool gives its own message.
    const std::string why = "is not a valid file name on Windows: a name cannot hold any of < > : \" | or control "
                            "characters; choose another name";
#else
    const std::string why = "cannot open: No such file or directory";
#endif
    // The name appears with C-style escapes (\n, \t, \x1b), so the message stays on one line.
    EXPECT_EQ(run.err, "fwgui: " + dir / "line\\nbreak\\tand\\x1b[31mcolour.bin" + ": " + why + "\n");
}

TEST(Tool, ExtractReplacesAnEarlierLongerFileAndKeepsItsMode)
{
    test::TempDir dir;
    const std::string image = dir / "image.bin";
    // 70000 bytes drawn from 16 symbols are compressed with the test helpers; the block goes at
    // 0x10000 with 5 filler bytes after it.
    const Bytes data = test::random_bytes(70000, 9, 16);
    const Bytes block = test::build_block(test::simple_parse(data), 70000);
    test::write_file(image, test::make_image(0x10000 + block.size() + 5, 0x10000, block));
    const std::string gui = dir / "gui.bin";
    // 100000 bytes is longer than the 70000 to be extracted, so a write that did not truncate the
    // file would leave a tail.
    test::write_file(gui, Bytes(100000, 0xAA));
    std::filesystem::permissions(gui, std::filesystem::perms(0640));  // Windows keeps only "not read-only"
    const test::RunResult run = test::run_fwgui({image, "-e", gui});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Decompressed gui data from 00010000, size 70000\n");
    EXPECT_EQ(test::read_file(gui), data);
#ifndef _WIN32
    // Replacing the file keeps its permission bits.
    EXPECT_EQ(std::filesystem::status(gui).permissions(), std::filesystem::perms(0640));
#endif
    // Only image.bin and gui.bin remain: no temporary file is left behind.
    EXPECT_EQ(test::entries_in(dir.path), 2u);
}

TEST(Tool, FailedExtractReportsTheFileAndLeavesOutputsAlone)
{
    // The 104-byte image holds the block at 64 and is cut to 94 bytes, so the file ends 30 bytes
    // into the 40-byte block.
    Bytes truncated = test::make_image(64 + 40, 64, test::kExampleBlock);
    truncated.resize(64 + 30);
    Bytes far_offset = test::make_image(256, 64, test::kExampleBlock);
    // make_image left byte 0x17 at 0 for offset 64, so the field now reads 32 * 8.
    far_offset[0x16] = 32;  // 256: just past the end
    struct Case {
        const char* name;
        std::optional<Bytes> image;  // none: no image file at all
        std::string message;
    };
    // Each message is checked whole; 0x17 bytes is 23, one short of the 24-byte header.
    const Case cases[] = {
        {"missing image", std::nullopt, "cannot open: No such file or directory"},
        {"short image", Bytes(0x17, 0), "is too short to be a firmware image (23 bytes; its header alone takes 24)"},
        {"offset at end", far_offset,
         "is not a firmware image, or a copy cut short: the GUI-data offset in its header (0x100) lies beyond its "
         "end (256 bytes)"},
        {"cut block", truncated,
         "the image is truncated: it ends 30 bytes into the GUI-data block at 0x40, which is 40 bytes long: use a "
         "complete copy of the image"},
    };
    for (const Case& c : cases) {
        // Each case runs once without an output file and once with one, which must survive byte
        // for byte.
        for (bool output_exists : {false, true}) {
            test::TempDir dir;
            const std::string image = dir / "image.bin";
            const std::string gui = dir / "gui.bin";
            if (c.image)
                test::write_file(image, *c.image);
            if (output_exists)
                test::write_file(gui, test::bytes_of("keep me"));
            const test::RunResult run = test::run_fwgui({image, "-e", gui});
            EXPECT_EQ(run.status, 2) << c.name;
            EXPECT_EQ(run.err, "fwgui: " + image + ": " + c.message + "\n") << c.name;
            EXPECT_EQ(run.out, "") << c.name;
            // A failed extract creates no output file and leaves an existing one in place.
            EXPECT_EQ(std::filesystem::exists(gui), output_exists) << c.name;
            if (output_exists) {
                EXPECT_EQ(test::read_file(gui), test::bytes_of("keep me")) << c.name;
            }
            // The directory holds the image file, when the case wrote one, plus the output file
            // when it existed before: nothing new appears.
            EXPECT_EQ(test::entries_in(dir.path), (c.image ? 1u : 0u) + output_exists) << c.name;
        }
    }
}

TEST(ToolInject, WritesTheReferenceBlockAndItsCrcAndNothingElse)
{
    // The inputs are a short text, 30000 bytes drawn from 8 symbols, and a data file.
    std::vector<Bytes> inputs = {test::bytes_of("abcabcXabcYbcabcXbcabcYabcX"), test::random_bytes(30000, 4, 8)};
    inputs.push_back(test::gui_data_file("gui2.bin"));
    for (const Bytes& gui_data : inputs) {
        test::TempDir dir;
        // Each input is injected into fresh copies of an image whose 40-byte block sits at 0x8000.
        const Bytes original = test::make_image(0x40000, 0x8000, test::kExampleBlock);
        // reference_compress gives the expected block, and the tool must match it byte for byte.
        const Bytes block = test::reference_compress(gui_data);
        for (const char* name : {"a.bin", "b.bin"}) {
            test::write_file(dir / name, original);
            // 0604 is an unusual mode, so a file that was replaced without keeping its mode would
            // show it.
            std::filesystem::permissions(dir / name, std::filesystem::perms(0604));
        }
        test::write_file(dir / "gui.bin", gui_data);
        for (const char* name : {"a.bin", "b.bin"}) {
            const test::RunResult run = test::run_fwgui({dir / name, "-i", dir / "gui.bin"});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "Compressed gui data to size " + std::to_string(block.size()) + "\n");
        }
        const Bytes image = test::read_file(dir / "a.bin");
        // Two separate runs on identical inputs must give identical images.
        EXPECT_EQ(image, test::read_file(dir / "b.bin"));  // deterministic
        ASSERT_EQ(image.size(), original.size());
        EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin() + 0x8000));
        // The header must hold the CRC of the new block, computed from 0xFFFF.
        EXPECT_EQ(crc_field(image), crc16(0xFFFF, block));
        Bytes rest = image;
        // Copying the original bytes back over the new block's span and the two CRC bytes must
        // give the original image, so inject changed no other byte.
        std::copy(original.begin() + 0x8000, original.begin() + 0x8000 + block.size(), rest.begin() + 0x8000);
        rest[0x26] = original[0x26];
        rest[0x27] = original[0x27];
        EXPECT_EQ(rest, original);
#ifndef _WIN32
        EXPECT_EQ(std::filesystem::status(dir / "a.bin").permissions(), std::filesystem::perms(0604));
#endif
        // Only a.bin, b.bin and gui.bin are in the directory.
        EXPECT_EQ(test::entries_in(dir.path), 3u);
    }
}

TEST(ToolInject, WhatIsInjectedExtractsBackExactly)
{
    // The largest GUI data there can be: zeros, with a pair of bytes that
    // recurs, so that the block has two match distances.
    Bytes largest((1 << 24) - 1, 0);
    // The length is (1 << 24) - 1 = 16777215, one byte under the size the too-large case rejects;
    // the two pairs lie 500 bytes apart.
    largest[1000] = largest[1500] = 1;
    largest[1001] = largest[1501] = 2;
    std::vector<Bytes> inputs = {test::bytes_of("abcabcXabcYbcabcXbcabcYabcX"), largest};
    inputs.push_back(test::gui_data_file("gui3.bin"));
    for (const Bytes& gui_data : inputs) {
        test::TempDir dir;
        // With the block at 0x200, the result line reads 00000200.
        test::write_file(dir / "image.bin", test::make_image(0x40000, 0x200, test::kExampleBlock));
        test::write_file(dir / "in.bin", gui_data);
        // The data is injected and then extracted into a new file, whose bytes must equal the
        // input.
        EXPECT_EQ(test::run_fwgui({dir / "image.bin", "-i", dir / "in.bin"}).status, 0);
        const test::RunResult run = test::run_fwgui({dir / "image.bin", "-e", dir / "out.bin"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Decompressed gui data from 00000200, size " + std::to_string(gui_data.size()) + "\n");
        EXPECT_EQ(test::read_file(dir / "out.bin"), gui_data) << gui_data.size();
    }
}

TEST(ToolInject, SmallestWritesASmallerBlockThatGivesTheDataBack)
{
    test::TempDir dir;
    const Bytes sample = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    const Bytes gui = test::gui_data_file("gui2.bin");
    test::write_file(dir / "exact.bin", sample);
    test::write_file(dir / "smallest.bin", sample);
    test::write_file(dir / "gui.bin", gui);
    // The default inject gives the block length to compare against.
    ASSERT_EQ(test::run_fwgui({dir / "exact.bin", "-i", dir / "gui.bin"}).status, 0);
    const test::RunResult run = test::run_fwgui({"--smallest", dir / "smallest.bin", "-i", dir / "gui.bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The length comes from the field at 0x2000, the sample's block offset; the result line must
    // state this same length.
    const std::uint32_t length = read_length_field(test::read_file(dir / "smallest.bin"), 0x2000);
    EXPECT_EQ(run.out, "Compressed gui data to size " + std::to_string(length) + "\n");
    EXPECT_LT(length, read_length_field(test::read_file(dir / "exact.bin"), 0x2000));
    // --check also verifies the smaller block against the CRC stored in the header.
    const test::RunResult check = test::run_fwgui({"--check", dir / "smallest.bin"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ASSERT_EQ(test::run_fwgui({dir / "smallest.bin", "-e", dir / "back.bin"}).status, 0);
    // However small, the block must decode to the same data.
    EXPECT_EQ(test::read_file(dir / "back.bin"), gui);
}

TEST(ToolInject, SampleImageSurvivesExtractAndInjectUnchanged)
{
    test::TempDir dir;
    const Bytes sample = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    // 256 KiB with the block at 0x2000 leaves 253952 bytes, the largest block --check reports for
    // the sample.
    ASSERT_EQ(sample.size(), 256u * 1024);
    test::write_file(dir / "image.bin", sample);
    EXPECT_EQ(test::run_fwgui({dir / "image.bin", "-e", dir / "gui.bin"}).status, 0);
    // Injecting the extracted data must rebuild the sample's block and CRC exactly, which leaves
    // the image unchanged.
    EXPECT_EQ(test::run_fwgui({dir / "image.bin", "-i", dir / "gui.bin"}).status, 0);
    EXPECT_EQ(test::read_file(dir / "image.bin"), sample);
}

TEST(ToolInject, FailuresLeaveTheImageAsItWas)
{
    // 5000 bytes drawn from 4 symbols, used by every case that fails because of the image.
    const Bytes gui_data = test::random_bytes(5000, 11, 4);
    const Bytes sample = test::read_file(std::filesystem::path(FWGUI_SAMPLES) / "firmware.bin");
    // A block at 0x20: the new one would cover the CRC field.
    const Bytes low_offset = test::make_image(0x1000, 0x20, test::kExampleBlock);
    Bytes far_offset = test::make_image(0x1000, 0x100, test::kExampleBlock);
    // make_image wrote 0x100 / 8 = 0x20 here; both bytes are replaced.
    far_offset[0x16] = 0x00;
    far_offset[0x17] = 0x03;  // 0x300 * 8 = 0x1800
    struct Case {
        const char* name;
        Bytes image;
        std::optional<Bytes> gui;  // none: no GUI data file
        std::string file;          // which file the message names: "image" or "gui"
        std::string message;
    };
    // The size limit is 2^24 = 16777216 bytes, one more than the largest input that injects. 0x27
    // bytes is 39, one short of the 40-byte header. The two images whose block is too long leave
    // 0x300 and 0x400 bytes after the offset, and the cut sample ends 30000 bytes past 0x2000.
    const Case cases[] = {
        {"no GUI data file", test::make_image(0x1000, 0x100, test::kExampleBlock), std::nullopt, "gui",
         "cannot open: No such file or directory"},
        {"GUI data too large", test::make_image(0x1000, 0x100, test::kExampleBlock), Bytes(1 << 24, 0), "gui",
         "is too large: GUI data must be smaller than 16 MiB (2^24 bytes), and this is 16777216 bytes"},
        {"incompressible", test::make_image(0x1000, 0x100, test::kExampleBlock), test::random_bytes(1 << 20, 2), "gui",
         "cannot be compressed into a GUI-data block: compressed literals and lengths would exceed 256 KiB (is it "
         "already compressed?)"},
        {"empty GUI data", test::make_image(0x1000, 0x100, test::kExampleBlock), Bytes{}, "gui",
         "is empty: there is no GUI data in it to inject"},
        {"GUI data the console cannot read", test::make_image(0x1000, 0x100, test::kExampleBlock),
         test::bytes_of("aaaa"), "gui", "repeats itself at a single distance only"},
        {"short image", Bytes(0x27, 0), gui_data, "image",
         "is too short to be a firmware image (39 bytes; its header alone takes 40)"},
        {"offset in header", low_offset, gui_data, "image",
         "is not a firmware image that can be patched: its GUI-data offset 0x20 lies inside the header fields the "
         "block's CRC goes to (below 0x28)"},
        {"offset beyond", far_offset, gui_data, "image",
         "is not a firmware image, or a copy cut short: the GUI-data offset in its header (0x1800) lies beyond its "
         "end (4096 bytes)"},
        {"block too long", test::make_image(0x400, 0x100, test::kExampleBlock), gui_data, "image",
         "is too short for the new block: the block of "},
        {"block too long for the space after the offset", test::make_image(0x4000, 0x3C00, test::kExampleBlock),
         gui_data, "image", "is too short for the new block: the block of "},
        {"image cut short inside its block", Bytes(sample.begin(), sample.begin() + 0x2000 + 30000), gui_data,
         "image",
         "the image is truncated: it ends 30000 bytes into the GUI-data block at 0x2000, which is 65928 bytes long: "
         "use a complete copy of the image"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string image = dir / "image.bin";
        const std::string gui = dir / "gui.bin";
        test::write_file(image, c.image);
        if (c.gui)
            test::write_file(gui, *c.gui);
        const test::RunResult run = test::run_fwgui({image, "-i", gui});
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.out, "") << c.name;  // the result line means success
        // The message names either the image or the GUI data file, as the case says.
        const std::string prefix = "fwgui: " + (c.file == "image" ? image : gui) + ": ";
        // The comparison is by prefix, because some expected messages stop partway, as the
        // block-length ones do.
        EXPECT_EQ(run.err.rfind(prefix + c.message, 0), 0u) << c.name << ": " << run.err;
        // The image must still be byte for byte as written.
        EXPECT_EQ(test::read_file(image), c.image) << c.name;
        // No file is created: the count is the image, plus the GUI data file only when the case
        // wrote one.
        EXPECT_EQ(test::entries_in(dir.path), c.gui ? 2u : 1u) << c.name;
    }
}

}  // namespace
}  // namespace fwgui
