/* Halftones a PNG for four inks with the page API and the default resources
 * into one PBM file per ink:  halftone_png picture.png out-prefix
 * Build: cc halftone_png.c $(pkg-config --cflags --libs virudozi-page libpng) */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <virudozi/page.h>

int main(int argc, char **argv) {
  if (argc != 3) return fprintf(stderr, "usage: %s picture.png out-prefix\n", argv[0]), 2;
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  unsigned char *pixels = NULL, *planes = NULL;
  if (png_image_begin_read_from_file(&png, argv[1])) {
    png.format = PNG_FORMAT_RGB; /* 3 bytes a pixel, as VZP_PIXELS_RGB */
    pixels = malloc(PNG_IMAGE_SIZE(png));
    if (!pixels || !png_image_finish_read(&png, NULL, pixels, 0, NULL)) png.warning_or_error = 2;
  }
  if (png.warning_or_error > 1 || !pixels)
    return fprintf(stderr, "%s: %s\n", argv[1], png.message[0] ? png.message : "unreadable"), 1;

  char message[256] = "out of memory";
  VzpResources *resources = NULL;
  VzpJob *job = NULL;
  VzpJobSettings settings;
  VzpJobSettingsInit(&settings); /* four inks, error diffusion, 720 x 720 dpi, RGB */
  settings.width = png.width;
  settings.height = png.height;
  int ok = VzpResourcesOpenDefault(&resources, message, sizeof message) == VZP_OK &&
           VzpJobNew(resources, &settings, &job, message, sizeof message) == VZP_OK;
  /* The planes one after the other, each the rows of a PBM image. */
  size_t planeBytes = ok ? VzpJobPlaneRowBytes(job) * png.height : 0;
  size_t size = planeBytes * VzpJobPlanes(job);
  ok = ok && (planes = malloc(size)) != NULL;
  if (ok && VzpJobImage(job, pixels, png.width * 3, PNG_IMAGE_SIZE(png), planes, size) != VZP_OK)
    ok = 0, snprintf(message, sizeof message, "%s", VzpJobMessage(job));
  if (!ok) fprintf(stderr, "halftone_png: %s\n", message);
  for (int k = 0; ok && k < VzpJobPlanes(job); ++k) {
    char path[4096];
    snprintf(path, sizeof path, "%s-%s.pbm", argv[2], VzpJobPlaneName(job, k));
    FILE *file = fopen(path, "wb");
    ok = file && fprintf(file, "P4\n%u %u\n", png.width, png.height) > 0 &&
         fwrite(planes + k * planeBytes, 1, planeBytes, file) == planeBytes;
    if ((file && fclose(file) != 0) || !ok) ok = 0, perror(path);
    long dots = 0;
    for (size_t i = 0; i < planeBytes; ++i) dots += __builtin_popcount(planes[k * planeBytes + i]);
    printf("%s: %.1f %% inked\n", path, 100.0 * dots / ((double)png.width * png.height));
  }
  free(pixels);
  free(planes);
  VzpJobDelete(job);
  VzpResourcesClose(resources);
  return ok ? 0 : 1;
}
