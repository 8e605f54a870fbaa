/* Renders the Cornell box through the C interface; writes the frame's bytes
   to standard output and, given a fourth argument, saves it there too. */
#include <corvane/corvane.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    /* argc counts the program name, so 4 means three numbers and no file to save to. */
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: c_consumer WIDTH HEIGHT PASSES [FILE]\n");
        return 2;
    }
    const uint32_t width = (uint32_t)strtoul(argv[1], NULL, 10);
    const uint32_t height = (uint32_t)strtoul(argv[2], NULL, 10);
    const uint32_t passes = (uint32_t)strtoul(argv[3], NULL, 10);
    char version[64];
    snprintf(version, sizeof version, "%d.%d.%d", CORVANE_VERSION_MAJOR, CORVANE_VERSION_MINOR, CORVANE_VERSION_PATCH);
    /* The macros come from the headers, corvane_version() from the linked library. Both header
       spellings must match it, so a stale install on either side ends the run before any
       rendering. */
    if (strcmp(version, corvane_version()) != 0 || strcmp(CORVANE_VERSION, corvane_version()) != 0) {
        fprintf(stderr, "c_consumer: headers of %s (%s), library %s\n", version, CORVANE_VERSION, corvane_version());
        return 1;
    }
    corvane_renderer* renderer = corvane_create("cornell", width, height);
    /* The cast comes first so that the product is taken in size_t: 40000 by 40000 pixels need
       6400000000 bytes, more than 32 bits hold. */
    const size_t size = (size_t)4 * width * height;
    uint8_t* frame = malloc(size);
    if (renderer == NULL || frame == NULL || corvane_render(renderer, passes) != CORVANE_OK ||
        corvane_frame_rgba8(renderer, frame, size) != CORVANE_OK) {
        fprintf(stderr, "c_consumer: %s\n", corvane_last_error());
        return 1;
    }
    /* Saving precedes the write, so a failed save leaves standard output empty. */
    if (argc == 5 && corvane_save(renderer, argv[4], NULL) != CORVANE_OK) {
        fprintf(stderr, "c_consumer: %s\n", corvane_last_error());
        return 1;
    }
    fwrite(frame, 1, size, stdout);
    free(frame);
    corvane_destroy(renderer);
    return 0;
}
