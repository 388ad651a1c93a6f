#include "desktop/linux/jpeg_encode.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs the standard declarations first.
#include <jpeglib.h>

namespace quorvel::desktop::linux {

namespace {

// libjpeg's own error handler ends the process; ours jumps back to the caller instead.
struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void jump_back(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->back, 1); }

}  // namespace

// Everything the jump back touches lives in memory, never in a register that the jump would lose.
struct Job {
    jpeg_compress_struct info{};
    Errors errors{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~Job() {
        jpeg_destroy_compress(&info);
        std::free(buffer);
    }
};

Result<std::string, std::string> encode_jpeg(const Pixels& pixels, int quality) {
    if (pixels.width == 0 || pixels.height == 0) return fail(std::string("encodage JPEG impossible : image vide"));
    Job job;
    auto& info = job.info;
    info.err = jpeg_std_error(&job.errors.manager);
    job.errors.manager.error_exit = jump_back;
    if (setjmp(job.errors.back)) return fail(std::string("encodage JPEG impossible"));
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &job.buffer, &job.size);
    info.image_width = pixels.width;
    info.image_height = pixels.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(&pixels.rgb[std::size_t(info.next_scanline) * pixels.width * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return std::string(reinterpret_cast<const char*>(job.buffer), job.size);
}

}  // namespace quorvel::desktop::linux
