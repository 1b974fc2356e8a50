/* fwgui from C, and from any language with a foreign-function interface:
 * the image operations (extract, check, inject: the command line's, with
 * its checks and messages) and the bare codec (compress, decompress) over
 * plain byte buffers. C99 and C++, C types only.
 *
 * What a caller may rely on:
 * - Every function but the two that return text returns FWGUI_OK (0) or
 *   one status below: a stable number per reason, never reused for another;
 *   new ones take new numbers. fwgui_status_name() gives each a stable name
 *   ("blank_slot"), the name the C++ interface and the Python module use.
 * - No function allocates memory the caller must free, keeps state between
 *   calls (calls on different threads do not interfere), or lets an
 *   exception out: running out of memory is FWGUI_OUT_OF_MEMORY. Nothing is
 *   read or written outside the buffers and sizes given.
 * - Where an output buffer is too small, the call fails with
 *   FWGUI_CAPACITY_TOO_SMALL and stores the size it needs; a NULL output
 *   buffer asks for that size alone, with FWGUI_OK.
 * - The image operations fill a fwgui_report, when one is given (NULL is
 *   allowed): what they found, and on a refusal its message, the one the
 *   command line prints after "fwgui: FILE: ". Its texts are NUL-terminated
 *   UTF-8, cut at a character boundary where they are longer than the
 *   array.
 * - An input pointer may be NULL where its size is 0; any other NULL input,
 *   and a NULL size to store, is FWGUI_INVALID_ARGUMENT.
 */
#ifndef FWGUI_FWGUI_H
#define FWGUI_FWGUI_H

#include <stddef.h>
#include <stdint.h>

#include <fwgui/export.h>
#include <fwgui/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/* <fwgui/version.h> defines FWGUI_VERSION_MAJOR, FWGUI_VERSION_MINOR,
 * FWGUI_VERSION_PATCH and FWGUI_VERSION_STRING ("MAJOR.MINOR.PATCH", what
 * `fwgui --version` prints after "fwgui "), the version of these headers. */

/* The library's own version: equal to FWGUI_VERSION_STRING when the headers
 * and the library are the same release. */
FWGUI_C_API const char *fwgui_version(void);

/* The largest inputs the operations take, and the longest block fwgui_compress
 * can return: an output of FWGUI_MAX_BLOCK_SIZE bytes never fails for want of
 * room. */
#define FWGUI_MAX_IMAGE_SIZE ((size_t)1 << 30)
#define FWGUI_MAX_GUI_DATA_SIZE (((size_t)1 << 24) - 1)
#define FWGUI_MAX_BLOCK_SIZE ((size_t)12 + 2 * (size_t)0x40000)

/* The statuses. */
enum {
    FWGUI_OK = 0,

    /* The call itself. */
    FWGUI_INVALID_ARGUMENT = 1,   /* a NULL pointer where bytes or a size must be */
    FWGUI_CAPACITY_TOO_SMALL = 2, /* the output buffer is too small: the size it needs is stored */
    FWGUI_OUT_OF_MEMORY = 3,
    FWGUI_INTERNAL_ERROR = 4,     /* a fault of fwgui's own, never expected */

    /* The image (fwgui_extract, fwgui_check, fwgui_inject). */
    FWGUI_IMAGE_TOO_LARGE = 5,      /* larger than any firmware image (FWGUI_MAX_IMAGE_SIZE) */
    FWGUI_IMAGE_TOO_SHORT = 6,      /* too short for the header fields */
    FWGUI_OFFSET_BEYOND_IMAGE = 7,  /* the GUI-data offset lies past the end: no image, or one cut short */
    FWGUI_OFFSET_INSIDE_HEADER = 8, /* inject: the block would cover the CRC field */
    FWGUI_BLANK_SLOT = 9,           /* extract, check: the slot holds no block, only 0xFF or 0x00 */
    FWGUI_NO_BLOCK = 10,            /* neither a block nor blank where the header points: no firmware image */
    FWGUI_IMAGE_TRUNCATED = 11,     /* the image ends inside its block */
    FWGUI_BLOCK_UNDECODABLE = 12,   /* the block is damaged beyond decoding */
    FWGUI_BLOCK_DOES_NOT_FIT = 13,  /* inject: the new block runs past the end of the image */

    /* The GUI data (fwgui_inject). */
    FWGUI_GUI_DATA_TOO_LARGE = 14,       /* FWGUI_MAX_GUI_DATA_SIZE is the most */
    FWGUI_GUI_DATA_INCOMPRESSIBLE = 15,  /* its block would not fit the format's streams */
    FWGUI_GUI_DATA_UNREADABLE = 16,      /* its block would hold a tree the console cannot read */
    FWGUI_GUI_DATA_IS_IMAGE = 17,        /* it is a firmware image itself */

    /* The bare codec: fwgui_compress. */
    FWGUI_INPUT_TOO_LARGE = 18,       /* FWGUI_MAX_GUI_DATA_SIZE is the most */
    FWGUI_STREAM1_FULL = 19,          /* literals and lengths would exceed a stream's 256 KiB */
    FWGUI_STREAM2_FULL = 20,          /* distances would exceed a stream's 256 KiB */
    FWGUI_CODE_TOO_LONG = 21,         /* not expected */
    FWGUI_STREAM_SIZE_MISMATCH = 22,  /* an internal fault, not expected */

    /* The bare codec: fwgui_decompress, for a malformed block. */
    FWGUI_HEADER_TRUNCATED = 23,
    FWGUI_STREAM2_OFFSET_OUTSIDE_BLOCK = 24,
    FWGUI_LITLEN_TREE_TRUNCATED = 25,
    FWGUI_LITLEN_TREE_TOO_MANY_NODES = 26,
    FWGUI_LITLEN_TREE_TOO_DEEP = 27,
    FWGUI_STREAM1_TRUNCATED = 28,
    FWGUI_DISTANCE_TREE_TRUNCATED = 29,
    FWGUI_DISTANCE_TREE_TOO_MANY_NODES = 30,
    FWGUI_DISTANCE_TREE_TOO_DEEP = 31,
    FWGUI_STREAM2_TRUNCATED = 32,
    FWGUI_MATCH_BEFORE_START = 33,
    FWGUI_MATCH_PAST_DECLARED_SIZE = 34,

    /* Added later: the GUI data. */
    FWGUI_GUI_DATA_BLOCK_MALFORMED = 35 /* a block handed over as it stands is not one the console reads (the
                                           C++ inject_gui_block; no function here returns it, as fwgui_inject
                                           makes its own blocks) */
};

/* The status's stable name: "ok", "blank_slot", "stream1_full"...; "unknown"
 * for a number that is none. Never NULL. */
FWGUI_C_API const char *fwgui_status_name(int status);

/* What the block in the image is worth (fwgui_report.state). */
enum {
    FWGUI_BLOCK_SOUND = 0,     /* decodes, its length is consistent and its CRC-16 matches the header */
    FWGUI_BLOCK_DAMAGED = 1,   /* decodes, but its CRC-16 differs or decoding ran past its length:
                                  its data is probably wrong */
    FWGUI_BLOCK_UNVERIFIED = 2 /* decodes, but its length or the CRC field is unusable */
};

#define FWGUI_TEXT_SIZE 512
#define FWGUI_MAX_WARNINGS 8

/* Bytes of the image from begin up to, not including, end: half-open, and
 * empty where end == begin. */
typedef struct fwgui_range {
    uint32_t begin;
    uint32_t end;
} fwgui_range;

/* What an image operation found in the image and did to it: the C++
 * interface's ImageReport, with the refusal. Flags are 0 or 1. Offsets
 * are from the start of the image. */
typedef struct fwgui_report {
    /* The refusal, when the call returns one of the image or GUI-data
     * statuses, FWGUI_OUT_OF_MEMORY or FWGUI_INTERNAL_ERROR: a whole sentence
     * about the image, or about the GUI data where concerns_gui_data is 1,
     * that says what to do next (for FWGUI_OUT_OF_MEMORY, "out of memory"
     * alone, or "", where memory ran out even for the sentence). ""
     * otherwise. */
    char message[FWGUI_TEXT_SIZE];
    int concerns_gui_data;
    uint32_t offset;           /* of the GUI-data block (once the header gave it) */
    int state;                 /* extract and check: FWGUI_BLOCK_... of the block found */
    int crc_checked;           /* the CRC-16 could be computed over the block's stated length */
    uint32_t old_block_length; /* the block's stated length, which the CRC covers (when crc_checked is 1;
                                  inject: 0 where the slot was blank or the length cannot be told) */
    uint32_t new_block_length; /* inject: the new block's length */
    uint32_t decoded_size;     /* extract and check: the size of the GUI data */
    uint32_t read_extent;      /* extract and check: the bytes of the block that decoding read */
    uint16_t crc_stored;       /* the header's CRC-16 field (0x26) as found */
    uint16_t crc_computed;     /* extract and check: of the block (when crc_checked is 1);
                                  inject: of the new block, now in the header */
    uint32_t blank_after;      /* blank bytes (0xFF or 0x00) after the block as it now stands, or from
                                  the offset of a blank slot */
    uint32_t room;             /* the largest block that fits at the offset without overwriting bytes
                                  that are neither the old block nor blank */
    int blank_slot;            /* inject: the slot held no block, only blank bytes */
    /* Inject, when the new block is longer than the old one: the bytes it
     * covers past the old block, grown_from up to but not including
     * grown_to, and the first and the last of them that were not blank
     * (both 0 when all were blank). */
    uint32_t grown_from;
    uint32_t grown_to;
    uint32_t overwritten_first;
    uint32_t overwritten_last;
    /* Where things lie (the fields below came later, in words the report
     * kept for them: the fields before and after have their places of
     * 0.2.0). Blank space is made of runs of one blank byte value (0xFF or
     * 0x00) at least 16 bytes long, or reaching the end of the image. */
    fwgui_range old_block; /* the block that was at the offset, as far as it really reaches (its stated
                              length where it is sound, else where its decoding ends); empty for a blank
                              slot, and for inject where the old block could not be decoded (where it ends
                              is then unknown: blank_slot is 0) */
    fwgui_range old_blank; /* the blank space right after old_block, or from the offset of a blank slot, in
                              the image as it was */
    fwgui_range new_block; /* inject: the new block; {0, 0} for extract and check */
    fwgui_range new_blank; /* inject: the blank space right after it, as the image now stands */
    uint32_t overwritten_count; /* inject: the stretches of data (bytes that were not blank) the new block
                                   overwrote, which lie from overwritten_first to overwritten_last */
    uint32_t overwritten_bytes; /* inject: how many bytes those stretches hold */
    uint32_t gui_data_warning_count; /* inject: how many of the warnings, the first ones, are about the GUI
                                        data (a picture or an archive given as GUI data); the others are
                                        about the image */
    uint32_t takes_gui_data; /* extract and check: 1 where fwgui_inject would take GUI data into this image,
                                also where extract refuses it (FWGUI_BLANK_SLOT, FWGUI_BLOCK_UNDECODABLE);
                                0 where inject refuses the image itself */
    uint32_t smallest_block_length; /* inject without smallest: where the exact block is refused
                                       (FWGUI_GUI_DATA_UNREADABLE, FWGUI_GUI_DATA_INCOMPRESSIBLE) but the
                                       smallest block is readable and fits, its length (the message says
                                       so): inject again with smallest; else 0 */
    /* 0: the place of fields to come (each takes the first of these words
     * left), so that the fields after keep their places. */
    uint32_t reserved[3];
    /* Warnings, each one line without "warning: ": GUI data that looks like
     * a picture or an archive, a CRC that does not match, a block that grows
     * over data. warning_count may exceed FWGUI_MAX_WARNINGS; only the first
     * FWGUI_MAX_WARNINGS are kept. */
    uint32_t warning_count;
    char warnings[FWGUI_MAX_WARNINGS][FWGUI_TEXT_SIZE];
} fwgui_report;

/* Decodes the GUI-data block of a firmware image into gui_data and judges it
 * against its stated length and the CRC-16 at 0x26. A damaged or unverifiable
 * block still gives its data: report->state says so, with warnings (the data
 * may then be wrong: flash nothing made from it).
 * gui_data NULL: only *gui_size (and the report). On FWGUI_OK and
 * FWGUI_CAPACITY_TOO_SMALL, *gui_size is the size of the GUI data; on other
 * statuses it is 0. gui_data is written only on FWGUI_OK.
 * Returns FWGUI_OK, FWGUI_INVALID_ARGUMENT, FWGUI_CAPACITY_TOO_SMALL,
 * FWGUI_IMAGE_TOO_LARGE, FWGUI_IMAGE_TOO_SHORT, FWGUI_OFFSET_BEYOND_IMAGE,
 * FWGUI_BLANK_SLOT (report->room and blank_after still say how much room the
 * slot has), FWGUI_NO_BLOCK, FWGUI_IMAGE_TRUNCATED, FWGUI_BLOCK_UNDECODABLE,
 * FWGUI_OUT_OF_MEMORY or FWGUI_INTERNAL_ERROR. */
FWGUI_C_API int fwgui_extract(const uint8_t *image, size_t image_size, uint8_t *gui_data, size_t gui_capacity,
                              size_t *gui_size, fwgui_report *report);

/* As fwgui_extract, without giving the GUI data: what `fwgui --check`
 * reports. A damaged or unverifiable block is FWGUI_OK with report->state
 * saying so.
 * Returns FWGUI_OK, FWGUI_INVALID_ARGUMENT, FWGUI_IMAGE_TOO_LARGE,
 * FWGUI_IMAGE_TOO_SHORT, FWGUI_OFFSET_BEYOND_IMAGE, FWGUI_BLANK_SLOT, FWGUI_NO_BLOCK,
 * FWGUI_IMAGE_TRUNCATED, FWGUI_BLOCK_UNDECODABLE, FWGUI_OUT_OF_MEMORY or
 * FWGUI_INTERNAL_ERROR. */
FWGUI_C_API int fwgui_check(const uint8_t *image, size_t image_size, fwgui_report *report);

/* Puts GUI data into a firmware image, as `fwgui IMAGE -i GUI` does: the
 * GUI data compressed into a block (smallest 0: the exact block, the one
 * `fwgui -i` writes; nonzero: the smallest block fwgui finds, as
 * `fwgui --smallest` writes it), proven by decoding it, written at the
 * image's GUI-data offset, its CRC-16 stored in the header. The image is
 * rewritten in place, and only on FWGUI_OK; it keeps its size. A block that
 * grows over bytes that are not blank is written all the same, with a
 * warning. The refusals about the GUI data come first.
 * Returns FWGUI_OK, FWGUI_INVALID_ARGUMENT, FWGUI_GUI_DATA_TOO_LARGE, FWGUI_GUI_DATA_IS_IMAGE,
 * FWGUI_GUI_DATA_INCOMPRESSIBLE, FWGUI_GUI_DATA_UNREADABLE,
 * FWGUI_IMAGE_TOO_LARGE, FWGUI_IMAGE_TOO_SHORT, FWGUI_OFFSET_BEYOND_IMAGE,
 * FWGUI_OFFSET_INSIDE_HEADER, FWGUI_NO_BLOCK, FWGUI_BLOCK_DOES_NOT_FIT,
 * FWGUI_OUT_OF_MEMORY or FWGUI_INTERNAL_ERROR. */
FWGUI_C_API int fwgui_inject(uint8_t *image, size_t image_size, const uint8_t *gui_data, size_t gui_size,
                             int smallest, fwgui_report *report);

/* The bare codec: compresses data into one block (smallest 0: the exact
 * block; nonzero: the smallest one fwgui finds). No check is made that the
 * console can read the block or that an image has room for it: fwgui_inject
 * makes those. block NULL: only *block_size. On FWGUI_OK and
 * FWGUI_CAPACITY_TOO_SMALL, *block_size is the block's length; on other
 * statuses 0. block is written on FWGUI_OK; on other statuses its contents
 * are unspecified.
 * Returns FWGUI_OK, FWGUI_INVALID_ARGUMENT,
 * FWGUI_CAPACITY_TOO_SMALL, FWGUI_INPUT_TOO_LARGE, FWGUI_STREAM1_FULL,
 * FWGUI_STREAM2_FULL, FWGUI_CODE_TOO_LONG, FWGUI_OUT_OF_MEMORY or
 * FWGUI_STREAM_SIZE_MISMATCH. */
FWGUI_C_API int fwgui_compress(const uint8_t *data, size_t size, int smallest, uint8_t *block, size_t capacity,
                               size_t *block_size);

/* The bare codec: decodes one block into data. The block may run on past
 * its end (into the rest of an image, say): it says itself how much data it
 * holds. data NULL: only *data_size, the size the block's header declares
 * (the block is not decoded). On FWGUI_OK and FWGUI_CAPACITY_TOO_SMALL,
 * *data_size is the declared size; on other statuses 0. data is written on
 * FWGUI_OK; on other statuses its contents are unspecified.
 * Returns FWGUI_OK, FWGUI_INVALID_ARGUMENT,
 * FWGUI_CAPACITY_TOO_SMALL, FWGUI_OUT_OF_MEMORY, or the status that names
 * what is wrong with a malformed block: FWGUI_HEADER_TRUNCATED,
 * FWGUI_STREAM2_OFFSET_OUTSIDE_BLOCK, FWGUI_LITLEN_TREE_TRUNCATED,
 * FWGUI_LITLEN_TREE_TOO_MANY_NODES, FWGUI_LITLEN_TREE_TOO_DEEP,
 * FWGUI_STREAM1_TRUNCATED, FWGUI_DISTANCE_TREE_TRUNCATED,
 * FWGUI_DISTANCE_TREE_TOO_MANY_NODES, FWGUI_DISTANCE_TREE_TOO_DEEP,
 * FWGUI_STREAM2_TRUNCATED, FWGUI_MATCH_BEFORE_START or
 * FWGUI_MATCH_PAST_DECLARED_SIZE. */
FWGUI_C_API int fwgui_decompress(const uint8_t *block, size_t size, uint8_t *data, size_t capacity,
                                 size_t *data_size);

#ifdef __cplusplus
}
#endif

#endif
