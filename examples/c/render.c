/* A C host: renders the built-in Cornell box and a scene file through the C
   interface and prints each one's size, samples and average colour. */
#include <corvane/corvane.h>

#include <stdio.h>
#include <stdlib.h>

/* Renders `scene` (a built-in name or a path); 0 on success. */
static int render(const char* scene, uint32_t width, uint32_t height, uint32_t passes) {
    corvane_renderer* renderer = corvane_create(scene, width, height);
    if (renderer == NULL) {
        fprintf(stderr, "%s\n", corvane_last_error());
        return 1;
    }
    const size_t size = (size_t)4 * width * height;
    uint8_t* frame = malloc(size);
    int status = frame != NULL ? corvane_render(renderer, passes) : CORVANE_ERROR_MEMORY;
    if (status == CORVANE_OK) status = corvane_frame_rgba8(renderer, frame, size);
    if (status == CORVANE_OK) {
        unsigned long sum[3] = {0, 0, 0};
        for (size_t i = 0; i < size; i += 4) {
            for (int c = 0; c < 3; ++c) sum[c] += frame[i + c];
        }
        const unsigned long pixels = (unsigned long)width * height;
        printf("%s: %ux%u, %u samples, mean RGB %lu %lu %lu\n", scene, (unsigned)corvane_width(renderer),
               (unsigned)corvane_height(renderer), (unsigned)corvane_samples(renderer), sum[0] / pixels,
               sum[1] / pixels, sum[2] / pixels);
    } else {
        fprintf(stderr, "%s\n", frame != NULL ? corvane_last_error() : "out of memory");
    }
    free(frame);
    corvane_destroy(renderer);
    return status == CORVANE_OK ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s SCENE_FILE\n", argv[0]);
        return 2;
    }
    printf("corvane %s\n", corvane_version());
    const int failed = render("cornell", 64, 48, 16) | render(argv[1], 64, 48, 16);
    return failed ? 1 : 0;
}
