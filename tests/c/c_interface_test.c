/* The C interface, from C99: the command line's bytes for the sample image
 * and the GUI files of tests/data, every refusal with its status, name and
 * message, the sizes asked for and needed, and the calls' arguments.
 *
 *   c_interface_test SAMPLE DATA_DIR EXPECTED_DIR
 *
 * EXPECTED_DIR holds what the command line made (tests/c/run.cmake):
 * version.txt (`fwgui --version`), extracted.bin (the sample's GUI data),
 * exact-guiN.bin (the sample with tests/data/guiN.bin injected) and
 * smallest-gui2.bin (the same with --smallest). Prints each failed check
 * and exits 1 when there is one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fwgui/fwgui.h>

/* Counted by CHECK and CHECK_STATUS. main turns a nonzero count into exit status 1. */
static int failures = 0;

/* Records a failure and carries on, so one run reports every failed check. do/while(0) lets the
   macro stand as a single statement after an if. */
#define CHECK(condition)                                                          \
    do {                                                                          \
        if (!(condition)) {                                                       \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                           \
        }                                                                         \
    } while (0)

/* Evaluates call exactly once into got_ and prints both status names when it differs from
   expected. */
#define CHECK_STATUS(call, expected)                                                             \
    do {                                                                                         \
        const int got_ = (call);                                                                 \
        if (got_ != (expected)) {                                                                \
            fprintf(stderr, "%s:%d: %s gave %s, not %s\n", __FILE__, __LINE__, #call,             \
                    fwgui_status_name(got_), fwgui_status_name(expected));                       \
            ++failures;                                                                          \
        }                                                                                        \
    } while (0)

/* bytes comes from calloc and each owner frees it with free. */
typedef struct {
    uint8_t *bytes;
    size_t size;
} buffer;

/* One extra byte means a zero-size buffer still gets a non-NULL pointer, since calloc(0, 1) may
   return NULL. The memory is zeroed. Exit status 2 keeps setup failures apart from failed checks,
   which give 1. */
static buffer allocate(size_t size)
{
    buffer out;
    out.bytes = calloc(size + 1, 1);
    out.size = size;
    if (out.bytes == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(2);
    }
    return out;
}

/* For size 0, bytes may be NULL, and the memcpy is skipped. */
static buffer copy_of(const uint8_t *bytes, size_t size)
{
    buffer out = allocate(size);
    if (size != 0)
        memcpy(out.bytes, bytes, size);
    return out;
}

/* A missing file fails the test: none passes without its data. */
static buffer read_path(const char *path)
{
    FILE *file = fopen(path, "rb");
    long size;
    buffer out;
    /* The size comes from seeking to the end. Any failure to open, seek or tell stops the run with
       status 2. */
    if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(2);
    }
    out = allocate((size_t)size);
    if (fread(out.bytes, 1, out.size, file) != out.size) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(2);
    }
    fclose(file);
    return out;
}

static buffer read_file(const char *dir, const char *name)
{
    char path[4096];
    /* The precisions cap the path at 4000 + 1 + 80 characters plus the terminator, which fits in
       4096. */
    sprintf(path, "%.4000s/%.80s", dir, name);
    return read_path(path);
}

static int same(const uint8_t *a, size_t a_size, buffer b)
{
    /* Sizes are compared first, so memcmp never reads past either buffer. */
    return a_size == b.size && memcmp(a, b.bytes, a_size) == 0;
}

static void set(buffer image, size_t at, const char *bytes, size_t count)
{
    /* Callers keep at + count within image.size. */
    memcpy(image.bytes + at, bytes, count);
}

/* Deterministic bytes that do not compress. */
static buffer random_bytes(size_t size)
{
    buffer out = allocate(size);
    /* An xorshift generator with shifts 13, 17 and 5 and fixed seed 7, so every run gets the same
       bytes. Its top byte is kept. */
    uint32_t state = 7;
    size_t i;
    for (i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out.bytes[i] = (uint8_t)(state >> 24);
    }
    return out;
}

/* An image with a blank slot at 0x2000: a header of zeros that points there,
 * erased flash (0xFF) after it. */
static buffer erased_image(size_t size)
{
    /* Everything after the 0x200-byte header is 0xFF. The header's bytes 0x16 and 0x17 (0x00 0x04)
       lead to SAMPLE_OFFSET, as the check after the blank-slot refusal expects. */
    buffer image = allocate(size);
    memset(image.bytes, 0xFF, size);
    memset(image.bytes, 0x00, 0x200);
    image.bytes[0x16] = 0x00;
    image.bytes[0x17] = 0x04;
    return image;
}

/* SAMPLE_BLOCK_LENGTH is the length of the sample's block, where the inject tests expect the old
   block to end. */
enum { SAMPLE_OFFSET = 0x2000, SAMPLE_BLOCK_LENGTH = 65928 };

static void check_version(const char *expected_dir)
{
    buffer text = read_file(expected_dir, "version.txt");
    char line[64];
    sprintf(line, "fwgui %s\n", FWGUI_VERSION_STRING);
    CHECK(strcmp(fwgui_version(), FWGUI_VERSION_STRING) == 0);
    CHECK(same((const uint8_t *)line, strlen(line), text));
    CHECK(FWGUI_VERSION_MAJOR >= 0 && FWGUI_VERSION_MINOR >= 0 && FWGUI_VERSION_PATCH >= 0);
    free(text.bytes);
}

static void check_extract(buffer sample, const char *expected_dir)
{
    buffer expected = read_file(expected_dir, "extracted.bin");
    buffer gui = allocate(expected.size);
    fwgui_report report;
    /* 12345 is a sentinel, so the next check shows the call really wrote the needed size. */
    size_t size = 12345;

    /* A NULL output with capacity 0 only asks for the size. Capacity one short is refused but
       still reports the size needed. Then the full capacity decodes. */
    CHECK_STATUS(fwgui_extract(sample.bytes, sample.size, NULL, 0, &size, &report), FWGUI_OK);
    CHECK(size == expected.size && report.decoded_size == expected.size);
    CHECK_STATUS(fwgui_extract(sample.bytes, sample.size, gui.bytes, expected.size - 1, &size, &report),
                 FWGUI_CAPACITY_TOO_SMALL);
    CHECK(size == expected.size);
    CHECK_STATUS(fwgui_extract(sample.bytes, sample.size, gui.bytes, expected.size, &size, &report), FWGUI_OK);
    CHECK(same(gui.bytes, size, expected));
    CHECK(report.offset == SAMPLE_OFFSET && report.state == FWGUI_BLOCK_SOUND && report.crc_checked == 1);
    CHECK(report.message[0] == '\0' && report.warning_count == 0);
    /* The block must fit in the room before the next non-blank data, and decoding must not read
       past the block's stated length. */
    CHECK(report.room >= report.old_block_length && report.read_extent <= report.old_block_length);
    /* Where things lie: the sound block reaches as far as it says, blank space follows it. */
    CHECK(report.old_block.begin == SAMPLE_OFFSET && report.old_block.end == SAMPLE_OFFSET + report.old_block_length);
    CHECK(report.old_blank.begin == report.old_block.end &&
          report.old_blank.end == report.old_block.end + report.blank_after);
    CHECK(report.new_block.begin == 0 && report.new_block.end == 0 && report.gui_data_warning_count == 0);
    /* The report may be NULL. */
    CHECK_STATUS(fwgui_extract(sample.bytes, sample.size, gui.bytes, expected.size, &size, NULL), FWGUI_OK);

    CHECK_STATUS(fwgui_check(sample.bytes, sample.size, &report), FWGUI_OK);
    CHECK(report.state == FWGUI_BLOCK_SOUND && report.decoded_size == expected.size);
    CHECK_STATUS(fwgui_check(sample.bytes, sample.size, NULL), FWGUI_OK);

    /* A damaged block still gives its data, and says so. */
    {
        buffer damaged = copy_of(sample.bytes, sample.size);
        set(damaged, 0x26, "\0\0", 2);
        CHECK_STATUS(fwgui_extract(damaged.bytes, damaged.size, gui.bytes, gui.size, &size, &report), FWGUI_OK);
        CHECK(same(gui.bytes, size, expected));
        CHECK(report.state == FWGUI_BLOCK_DAMAGED && report.warning_count >= 1 && report.crc_stored == 0);
        CHECK(strlen(report.warnings[0]) > 0 && strlen(report.warnings[0]) < FWGUI_TEXT_SIZE);
        free(damaged.bytes);
    }
    free(gui.bytes);
    free(expected.bytes);
}

static void check_inject(buffer sample, const char *data_dir, const char *expected_dir)
{
    static const char *const names[] = {"gui1.bin", "gui2.bin", "gui3.bin"};
    fwgui_report report;
    size_t i;
    for (i = 0; i < 3; ++i) {
        int smallest;
        /* Each file exact, and gui2.bin smallest too. */
        for (smallest = 0; smallest <= (i == 1); ++smallest) {
            char expected_name[64];
            buffer gui = read_file(data_dir, names[i]);
            buffer image = copy_of(sample.bytes, sample.size);
            buffer block = allocate(FWGUI_MAX_BLOCK_SIZE);
            buffer decoded = allocate(gui.size);
            size_t size = 0;
            /* Gives names such as exact-gui1.bin and smallest-gui2.bin, matching the files the
               command line wrote. */
            sprintf(expected_name, "%s-%s", smallest ? "smallest" : "exact", names[i]);
            {
                buffer expected = read_file(expected_dir, expected_name);
                CHECK_STATUS(fwgui_inject(image.bytes, image.size, gui.bytes, gui.size, smallest, &report), FWGUI_OK);
                CHECK(same(image.bytes, image.size, expected));
                free(expected.bytes);
            }
            CHECK(report.offset == SAMPLE_OFFSET && report.new_block_length > 12 && report.message[0] == '\0');
            /* The CRC computed during injection must be the one now stored at 0x26 and 0x27, low
               byte first. */
            CHECK(report.crc_computed == (image.bytes[0x26] | image.bytes[0x27] << 8));
            CHECK(report.old_block.begin == SAMPLE_OFFSET && report.old_block.end == SAMPLE_OFFSET + SAMPLE_BLOCK_LENGTH);
            CHECK(report.new_block.begin == SAMPLE_OFFSET &&
                  report.new_block.end == SAMPLE_OFFSET + report.new_block_length);
            CHECK(report.new_blank.begin == report.new_block.end &&
                  report.new_blank.end == report.new_block.end + report.blank_after);
            /* The sample's block is followed by blank space, so none of these blocks overwrites
               data. */
            CHECK(report.overwritten_count == 0 && report.overwritten_bytes == 0 && report.warning_count == 0);

            /* The bare codec gives the block that went in, and decodes it. */
            CHECK_STATUS(fwgui_compress(gui.bytes, gui.size, smallest, block.bytes, block.size, &size), FWGUI_OK);
            /* compress must produce exactly the bytes that inject wrote at the block's offset. */
            CHECK(size == report.new_block_length &&
                  memcmp(block.bytes, image.bytes + SAMPLE_OFFSET, size) == 0);
            /* size is reused here as the decoded length. */
            CHECK_STATUS(fwgui_decompress(block.bytes, size, decoded.bytes, decoded.size, &size), FWGUI_OK);
            CHECK(same(decoded.bytes, size, gui));
            free(decoded.bytes);
            free(block.bytes);
            free(image.bytes);
            free(gui.bytes);
        }
    }
    {
        /* Inject the data extract gives back: the image stays byte for byte. */
        buffer gui = read_file(expected_dir, "extracted.bin");
        buffer image = copy_of(sample.bytes, sample.size);
        CHECK_STATUS(fwgui_inject(image.bytes, image.size, gui.bytes, gui.size, 0, NULL), FWGUI_OK);
        CHECK(same(image.bytes, image.size, sample));
        free(image.bytes);
        free(gui.bytes);
    }
}

/* Where a new block goes and what it covers, and the warnings about the GUI
 * data that come before the image's. */
static void check_inject_reports(buffer sample, const char *data_dir)
{
    buffer gui3 = read_file(data_dir, "gui3.bin"); /* a longer block than the sample's */
    buffer picture = read_file(data_dir, "gui1.bin");
    /* A byte 100 past the old block's end, inside the area gui3.bin's longer block grows into. */
    const uint32_t data_at = SAMPLE_OFFSET + SAMPLE_BLOCK_LENGTH + 100;
    fwgui_report report;
    {
        /* A longer block over a byte of data after the old one. */
        buffer image = copy_of(sample.bytes, sample.size);
        image.bytes[data_at] = 0x55;
        CHECK_STATUS(fwgui_inject(image.bytes, image.size, gui3.bytes, gui3.size, 0, &report), FWGUI_OK);
        /* Growth is reported from the old block's end to the new block's end. */
        CHECK(report.grown_from == SAMPLE_OFFSET + SAMPLE_BLOCK_LENGTH && report.grown_to == report.new_block.end);
        CHECK(report.overwritten_count == 1 && report.overwritten_bytes == 1);
        CHECK(report.overwritten_first == data_at && report.overwritten_last == data_at);
        CHECK(report.warning_count == 1 && report.gui_data_warning_count == 0);
        CHECK(strstr(report.warnings[0], "which was not blank") != NULL);
        free(image.bytes);
    }
    {
        /* GUI data that starts as a PNG picture does, into an image whose CRC is wrong. */
        buffer image = copy_of(sample.bytes, sample.size);
        /* The first 8 bytes are replaced with the PNG file signature. */
        memcpy(picture.bytes, "\x89PNG\r\n\x1a\n", 8);
        set(image, 0x26, "\0\0", 2);
        CHECK_STATUS(fwgui_inject(image.bytes, image.size, picture.bytes, picture.size, 0, &report), FWGUI_OK);
        /* Two warnings: the GUI data warning comes first and the damaged CRC warning second. Only
           the first counts as a GUI data warning. */
        CHECK(report.gui_data_warning_count == 1 && report.warning_count == 2);
        CHECK(strncmp(report.warnings[0], "looks like a PNG picture", 24) == 0);
        CHECK(strstr(report.warnings[1], "damaged") != NULL);
        free(image.bytes);
    }
    {
        /* A blank slot: no old block, blank space to the end. */
        buffer image = erased_image(0x40000);
        CHECK_STATUS(fwgui_inject(image.bytes, image.size, gui3.bytes, gui3.size, 0, &report), FWGUI_OK);
        CHECK(report.blank_slot == 1 && report.old_block.begin == SAMPLE_OFFSET &&
              report.old_block.end == SAMPLE_OFFSET);
        /* With no old block, the blank area runs from the slot's offset to the end of the
           0x40000-byte image. */
        CHECK(report.old_blank.begin == SAMPLE_OFFSET && report.old_blank.end == 0x40000);
        CHECK(report.overwritten_count == 0 && report.warning_count == 0);
        free(image.bytes);
    }
    {
        /* An old block beyond decoding: where it ended is unknown. */
        buffer image = copy_of(sample.bytes, sample.size);
        /* A run of 0xFF after the header, which make_image's UNDECODABLE case notes as a tree
           deeper than the reader allows. Injection still goes ahead, but the old block's end is
           unknown, so the old block is reported empty at the offset. */
        memset(image.bytes + SAMPLE_OFFSET + 12, 0xFF, 64);
        CHECK_STATUS(fwgui_inject(image.bytes, image.size, gui3.bytes, gui3.size, 0, &report), FWGUI_OK);
        CHECK(report.blank_slot == 0 && report.old_block.begin == SAMPLE_OFFSET &&
              report.old_block.end == SAMPLE_OFFSET);
        CHECK(report.warning_count == 2 && report.overwritten_count >= 1);
        free(image.bytes);
    }
    free(picture.bytes);
    free(gui3.bytes);
}

static void check_sizes(const char *data_dir)
{
    buffer gui = read_file(data_dir, "gui1.bin");
    buffer block = allocate(FWGUI_MAX_BLOCK_SIZE);
    buffer decoded = allocate(gui.size);
    size_t length = 0;
    size_t smallest_length = 0;
    size_t size = 0;

    /* Without a block, its length; with too little room, the length needed. */
    CHECK_STATUS(fwgui_compress(gui.bytes, gui.size, 0, NULL, 0, &length), FWGUI_OK);
    /* gui1.bin is expected to shrink, and every block is expected to exceed 12 bytes. */
    CHECK(length > 12 && length < gui.size);
    CHECK_STATUS(fwgui_compress(gui.bytes, gui.size, 0, block.bytes, length - 1, &size), FWGUI_CAPACITY_TOO_SMALL);
    CHECK(size == length);
    CHECK_STATUS(fwgui_compress(gui.bytes, gui.size, 0, block.bytes, length, &size), FWGUI_OK);
    CHECK(size == length);
    CHECK_STATUS(fwgui_compress(gui.bytes, gui.size, 1, NULL, 0, &smallest_length), FWGUI_OK);
    /* The smallest mode must beat the exact mode on gui1.bin. */
    CHECK(smallest_length > 12 && smallest_length < length);
    CHECK_STATUS(fwgui_compress(gui.bytes, gui.size, 1, block.bytes, smallest_length - 1, &size),
                 FWGUI_CAPACITY_TOO_SMALL);
    CHECK(size == smallest_length);
    CHECK_STATUS(fwgui_compress(gui.bytes, gui.size, 1, block.bytes, smallest_length, &size), FWGUI_OK);
    CHECK(size == smallest_length);

    CHECK_STATUS(fwgui_compress(gui.bytes, gui.size, 0, block.bytes, length, &size), FWGUI_OK);
    CHECK_STATUS(fwgui_decompress(block.bytes, length, NULL, 0, &size), FWGUI_OK);
    CHECK(size == gui.size);
    CHECK_STATUS(fwgui_decompress(block.bytes, length, decoded.bytes, gui.size - 1, &size), FWGUI_CAPACITY_TOO_SMALL);
    CHECK(size == gui.size);
    CHECK_STATUS(fwgui_decompress(block.bytes, length, decoded.bytes, gui.size, &size), FWGUI_OK);
    CHECK(same(decoded.bytes, size, gui));

    /* Empty input is data too, for the bare codec. */
    CHECK_STATUS(fwgui_compress(NULL, 0, 0, block.bytes, block.size, &size), FWGUI_OK);
    /* Empty input gives a 12-byte block, the length every non-empty block is checked to exceed. */
    CHECK(size == 12);
    CHECK_STATUS(fwgui_decompress(block.bytes, size, NULL, 0, &size), FWGUI_OK);
    CHECK(size == 0);
    free(decoded.bytes);
    free(block.bytes);
    free(gui.bytes);
}

/* Each refusal of the image operations, on images and GUI data made from
 * the sample and gui1.bin. */
enum operation { EXTRACT, CHECK_IMAGE, INJECT };
/* Kinds of image built by make_image. SAMPLE is the unchanged copy. */
enum image_kind { SAMPLE, TOO_SHORT, ALL_FF, ERASED, ERASED_SMALL, NOT_A_BLOCK, CUT_SHORT, UNDECODABLE, OFFSET_ZERO };
/* Kinds of GUI data built by make_gui. NO_GUI and EMPTY both give zero bytes. */
enum gui_kind { NO_GUI, GUI1, GUI_SAMPLE, EMPTY, ONE_SYMBOL, NO_REPEATS, ONE_DISTANCE, RANDOM, TOO_LARGE };

static buffer make_image(enum image_kind kind, buffer sample)
{
    buffer image;
    switch (kind) {
    case TOO_SHORT:
        /* 20 zero bytes. */
        return allocate(20);
    case ALL_FF:
        /* 100 bytes of 0xFF, which the table expects to be refused as offset_beyond_image. */
        image = allocate(100);
        memset(image.bytes, 0xFF, image.size);
        return image;
    case ERASED:
        return erased_image(0x10000);
    case ERASED_SMALL: /* a blank slot of 32 KiB, the least there is: too small for gui1.bin's block */
        return erased_image(SAMPLE_OFFSET + 0x8000);
    case CUT_SHORT:
        /* The copy ends 30000 bytes into the sample's block, which is SAMPLE_BLOCK_LENGTH long. */
        return copy_of(sample.bytes, SAMPLE_OFFSET + 30000);
    default:
        break;
    }
    image = copy_of(sample.bytes, sample.size);
    if (kind == NOT_A_BLOCK)
        memset(image.bytes + SAMPLE_OFFSET, 0x55, 64);
    else if (kind == UNDECODABLE) /* a literal/length tree deeper than the reader allows */
        memset(image.bytes + SAMPLE_OFFSET + 12, 0xFF, 64);
    else if (kind == OFFSET_ZERO) { /* the block's header at 0x20, where the header points */
        set(image, 0x16, "\4\0", 2);
        /* The sample block's first 64 bytes are copied to 0x20, inside the 0x200-byte header area. */
        memcpy(image.bytes + 0x20, sample.bytes + SAMPLE_OFFSET, 64);
    }
    return image;
}

static buffer make_gui(enum gui_kind kind, buffer sample, buffer gui1)
{
    buffer gui;
    size_t i;
    switch (kind) {
    case GUI1:
        return copy_of(gui1.bytes, gui1.size);
    case GUI_SAMPLE:
        return copy_of(sample.bytes, sample.size);
    case ONE_SYMBOL:
        /* Two zero bytes, which parse to a single literal symbol. */
        return allocate(2);
    case NO_REPEATS:
        gui = allocate(256);
        /* 256 distinct bytes, so no match is possible. */
        for (i = 0; i < 256; ++i)
            gui.bytes[i] = (uint8_t)i;
        return gui;
    case ONE_DISTANCE:
        gui = allocate(2000);
        for (i = 0; i < 2000; ++i)
            gui.bytes[i] = (uint8_t)"ab"[i % 2];
        return gui;
    case RANDOM:
        return random_bytes(400000);
    case TOO_LARGE:
        return allocate(FWGUI_MAX_GUI_DATA_SIZE + 1);
    default:
        /* NO_GUI and EMPTY land here: a zero-size buffer whose pointer is not NULL, because
           allocate adds one byte. */
        return allocate(0);
    }
}

static void check_refusals(buffer sample, const char *data_dir)
{
    static const struct {
        enum operation operation;
        enum image_kind image;
        enum gui_kind gui;
        int status;
        const char *name;
        int concerns_gui_data;
        uint32_t takes_gui_data; /* extract and check: inject would still take GUI data */
    } cases[] = {
        {EXTRACT, TOO_SHORT, NO_GUI, FWGUI_IMAGE_TOO_SHORT, "image_too_short", 0, 0},
        {EXTRACT, ALL_FF, NO_GUI, FWGUI_OFFSET_BEYOND_IMAGE, "offset_beyond_image", 0, 0},
        {EXTRACT, ERASED, NO_GUI, FWGUI_BLANK_SLOT, "blank_slot", 0, 1},
        {CHECK_IMAGE, ERASED, NO_GUI, FWGUI_BLANK_SLOT, "blank_slot", 0, 1},
        {EXTRACT, NOT_A_BLOCK, NO_GUI, FWGUI_NO_BLOCK, "no_block", 0, 0},
        {EXTRACT, CUT_SHORT, NO_GUI, FWGUI_IMAGE_TRUNCATED, "image_truncated", 0, 0},
        {CHECK_IMAGE, UNDECODABLE, NO_GUI, FWGUI_BLOCK_UNDECODABLE, "block_undecodable", 0, 1},
        {INJECT, OFFSET_ZERO, GUI1, FWGUI_OFFSET_INSIDE_HEADER, "offset_inside_header", 0, 0},
        {INJECT, ERASED_SMALL, GUI1, FWGUI_BLOCK_DOES_NOT_FIT, "block_does_not_fit", 0, 0},
        {INJECT, NOT_A_BLOCK, GUI1, FWGUI_NO_BLOCK, "no_block", 0, 0},
        {INJECT, TOO_SHORT, GUI1, FWGUI_IMAGE_TOO_SHORT, "image_too_short", 0, 0},
        {INJECT, SAMPLE, GUI_SAMPLE, FWGUI_GUI_DATA_IS_IMAGE, "gui_data_is_image", 1, 0},
        {INJECT, SAMPLE, EMPTY, FWGUI_GUI_DATA_UNREADABLE, "gui_data_unreadable", 1, 0},
        {INJECT, SAMPLE, ONE_SYMBOL, FWGUI_GUI_DATA_UNREADABLE, "gui_data_unreadable", 1, 0},
        {INJECT, SAMPLE, NO_REPEATS, FWGUI_GUI_DATA_UNREADABLE, "gui_data_unreadable", 1, 0},
        {INJECT, SAMPLE, ONE_DISTANCE, FWGUI_GUI_DATA_UNREADABLE, "gui_data_unreadable", 1, 0},
        {INJECT, SAMPLE, RANDOM, FWGUI_GUI_DATA_INCOMPRESSIBLE, "gui_data_incompressible", 1, 0},
        {INJECT, SAMPLE, TOO_LARGE, FWGUI_GUI_DATA_TOO_LARGE, "gui_data_too_large", 1, 0},
    };
    buffer gui1 = read_file(data_dir, "gui1.bin");
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Each case builds a fresh image and keeps before, so the check below can show that the
           refused call left the image untouched. */
        buffer image = make_image(cases[i].image, sample);
        buffer before = copy_of(image.bytes, image.size);
        buffer gui = make_gui(cases[i].gui, sample, gui1);
        buffer out = allocate(FWGUI_MAX_GUI_DATA_SIZE);
        fwgui_report report;
        /* 99 is a sentinel. A refused extract must set size to 0. */
        size_t size = 99;
        int status;
        switch (cases[i].operation) {
        case EXTRACT:
            status = fwgui_extract(image.bytes, image.size, out.bytes, out.size, &size, &report);
            CHECK(size == 0);
            break;
        case CHECK_IMAGE:
            status = fwgui_check(image.bytes, image.size, &report);
            break;
        default:
            status = fwgui_inject(image.bytes, image.size, gui.bytes, gui.size, 0, &report);
            /* Inject is called again with a NULL report and must give the same status. */
            CHECK_STATUS(fwgui_inject(image.bytes, image.size, gui.bytes, gui.size, 0, NULL), cases[i].status);
            break;
        }
        /* Prints the case index and both names before the combined check, since the CHECK line
           alone does not say which case failed. */
        if (status != cases[i].status || strcmp(fwgui_status_name(status), cases[i].name) != 0)
            fprintf(stderr, "case %u: %s, not %s\n", (unsigned)i, fwgui_status_name(status), cases[i].name);
        CHECK(status == cases[i].status && strcmp(fwgui_status_name(status), cases[i].name) == 0);
        CHECK(report.concerns_gui_data == cases[i].concerns_gui_data);
        /* takes_gui_data is compared only for extract and check. */
        CHECK(cases[i].operation == INJECT || report.takes_gui_data == cases[i].takes_gui_data);
        /* Every refusal must carry a real message and no warnings. */
        CHECK(strlen(report.message) > 20 && report.warning_count == 0);
        CHECK(same(image.bytes, image.size, before));
        free(out.bytes);
        free(gui.bytes);
        free(before.bytes);
        free(image.bytes);
    }
    {
        /* An image over the limit is refused unread: the size alone tells. */
        fwgui_report report;
        size_t size = 0;
        /* sample.bytes is far smaller than the size passed, so these calls pass only if the size
           alone decides. */
        CHECK_STATUS(fwgui_check(sample.bytes, FWGUI_MAX_IMAGE_SIZE + 1, &report), FWGUI_IMAGE_TOO_LARGE);
        CHECK(strlen(report.message) > 20);
        CHECK_STATUS(fwgui_extract(sample.bytes, FWGUI_MAX_IMAGE_SIZE + 1, NULL, 0, &size, &report),
                     FWGUI_IMAGE_TOO_LARGE);
        CHECK_STATUS(fwgui_inject(sample.bytes, FWGUI_MAX_IMAGE_SIZE + 1, gui1.bytes, gui1.size, 0, &report),
                     FWGUI_IMAGE_TOO_LARGE);
        /* A blank slot's refusal still says how much room there is. */
        {
            buffer erased = erased_image(0x10000);
            CHECK_STATUS(fwgui_check(erased.bytes, erased.size, &report), FWGUI_BLANK_SLOT);
            /* room is the image size minus the slot's offset. */
            CHECK(report.offset == SAMPLE_OFFSET && report.room == 0x10000 - SAMPLE_OFFSET);
            free(erased.bytes);
        }
        /* A run's exact block has one distance, which the console cannot
         * read; the report gives the length of the smallest block, which it
         * can, and injecting with smallest puts that block in. */
        {
            buffer image = copy_of(sample.bytes, sample.size);
            buffer run = allocate(100000);
            uint32_t smallest_length;
            memset(run.bytes, 0, run.size);
            CHECK_STATUS(fwgui_inject(image.bytes, image.size, run.bytes, run.size, 0, &report),
                         FWGUI_GUI_DATA_UNREADABLE);
            smallest_length = report.smallest_block_length;
            CHECK(smallest_length > 12 && strstr(report.message, "--smallest") != NULL);
            CHECK_STATUS(fwgui_inject(image.bytes, image.size, run.bytes, run.size, 1, &report), FWGUI_OK);
            /* After a successful smallest injection, no smallest length is offered any more. */
            CHECK(report.new_block_length == smallest_length && report.smallest_block_length == 0);
            free(run.bytes);
            free(image.bytes);
        }
    }
    free(gui1.bytes);
}

static void check_codec_refusals(void)
{
    static const struct {
        size_t size;
        const char *bytes;
        int status;
    } blocks[] = {
        {11, "\0\0\0\0\0\0\0\0\0\0\0", FWGUI_HEADER_TRUNCATED},
        {16, "\0\0\0\0\0\0\0\0\0\0\0\4\xff\xff\xff\xff", FWGUI_STREAM2_OFFSET_OUTSIDE_BLOCK},
        {16, "\0\0\0\x80\x80\0\0\x10\0\0\0\x10\xff\xff\xff\xff", FWGUI_LITLEN_TREE_TRUNCATED},
    };
    uint8_t out[64];
    size_t size = 99;
    size_t i;
    buffer random = random_bytes(400000);
    buffer too_large = allocate(FWGUI_MAX_GUI_DATA_SIZE + 1);
    buffer block = allocate(FWGUI_MAX_BLOCK_SIZE);
    for (i = 0; i < sizeof blocks / sizeof blocks[0]; ++i) {
        CHECK_STATUS(fwgui_decompress((const uint8_t *)blocks[i].bytes, blocks[i].size, out, sizeof out, &size),
                     blocks[i].status);
        CHECK(size == 0);
    }
    /* 400000 random bytes do not fit the stream, and size is reset to 0. */
    CHECK_STATUS(fwgui_compress(random.bytes, random.size, 0, block.bytes, block.size, &size), FWGUI_STREAM1_FULL);
    CHECK(size == 0);
    CHECK_STATUS(fwgui_compress(too_large.bytes, too_large.size, 0, block.bytes, block.size, &size),
                 FWGUI_INPUT_TOO_LARGE);
    free(block.bytes);
    free(too_large.bytes);
    free(random.bytes);
}

static void check_arguments(buffer sample)
{
    uint8_t byte = 0;
    size_t size = 0;
    fwgui_report report;
    /* A NULL size pointer is refused even when the image is valid. */
    CHECK_STATUS(fwgui_extract(sample.bytes, sample.size, NULL, 0, NULL, &report), FWGUI_INVALID_ARGUMENT);
    CHECK_STATUS(fwgui_extract(NULL, 10, NULL, 0, &size, &report), FWGUI_INVALID_ARGUMENT);
    /* A NULL image with size 0 passes the argument check and is refused as too short. */
    CHECK_STATUS(fwgui_extract(NULL, 0, NULL, 0, &size, &report), FWGUI_IMAGE_TOO_SHORT);
    CHECK_STATUS(fwgui_check(NULL, 10, &report), FWGUI_INVALID_ARGUMENT);
    CHECK_STATUS(fwgui_inject(NULL, 10, &byte, 1, 0, &report), FWGUI_INVALID_ARGUMENT);
    CHECK_STATUS(fwgui_inject(sample.bytes, sample.size, NULL, 1, 0, &report), FWGUI_INVALID_ARGUMENT);
    CHECK_STATUS(fwgui_compress(NULL, 1, 0, NULL, 0, &size), FWGUI_INVALID_ARGUMENT);
    CHECK_STATUS(fwgui_compress(&byte, 1, 0, NULL, 0, NULL), FWGUI_INVALID_ARGUMENT);
    CHECK_STATUS(fwgui_decompress(NULL, 1, NULL, 0, &size), FWGUI_INVALID_ARGUMENT);
    CHECK_STATUS(fwgui_decompress(&byte, 1, NULL, 0, NULL), FWGUI_INVALID_ARGUMENT);
}

static void check_status_names(void)
{
    int status;
    int other;
    CHECK(strcmp(fwgui_status_name(FWGUI_OK), "ok") == 0);
    CHECK(strcmp(fwgui_status_name(FWGUI_CAPACITY_TOO_SMALL), "capacity_too_small") == 0);
    CHECK(strcmp(fwgui_status_name(FWGUI_STREAM1_FULL), "stream1_full") == 0);
    CHECK(strcmp(fwgui_status_name(-1), "unknown") == 0);
    CHECK(strcmp(fwgui_status_name(FWGUI_GUI_DATA_BLOCK_MALFORMED), "gui_data_block_malformed") == 0);
    CHECK(strcmp(fwgui_status_name(FWGUI_GUI_DATA_BLOCK_MALFORMED + 1), "unknown") == 0);
    /* Every status from 0 to FWGUI_GUI_DATA_BLOCK_MALFORMED must have its own name. The pairwise
       loop compares each name with all earlier ones, and the checks above give "unknown" just
       outside that range. */
    for (status = 0; status <= FWGUI_GUI_DATA_BLOCK_MALFORMED; ++status) {
        CHECK(strcmp(fwgui_status_name(status), "unknown") != 0);
        for (other = 0; other < status; ++other)
            CHECK(strcmp(fwgui_status_name(status), fwgui_status_name(other)) != 0);
    }
}

int main(int argc, char **argv)
{
    buffer sample;
    /* Exit status 2 is for usage or unreadable files, 1 for failed checks and 0 when all pass. */
    if (argc != 4) {
        fprintf(stderr, "usage: %s SAMPLE DATA_DIR EXPECTED_DIR\n", argv[0]);
        return 2;
    }
    /* argv[1] is the sample image, argv[2] the data directory and argv[3] the expected directory. */
    sample = read_path(argv[1]);
    check_version(argv[3]);
    check_extract(sample, argv[3]);
    check_inject(sample, argv[2], argv[3]);
    check_inject_reports(sample, argv[2]);
    check_sizes(argv[2]);
    check_refusals(sample, argv[2]);
    check_codec_refusals();
    check_arguments(sample);
    check_status_names();
    free(sample.bytes);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("the C interface: every check passed\n");
    return 0;
}
