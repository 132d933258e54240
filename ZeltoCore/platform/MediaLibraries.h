/*
 * Declares the tables through which the program calls FFmpeg and Chromaprint, the LoadError thrown
 * when a library or function is missing, and the two accessors that load them. The four FFmpeg
 * lists and the Chromaprint list name every function reached this way. One macro turns each name
 * into a null function-pointer field, and the loader walks the same lists to look each name up
 * with dlsym. Callers take a table from ffmpeg() or chromaprint() and call through its fields; the
 * accessor throws LoadError instead of returning a partly filled table. The headers included above
 * supply the declarations and version numbers that the tables and sonames are built from.
 */
#pragma once

#include "Error.h"

#include <QString>

#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <chromaprint.h>

// FFmpeg and Chromaprint, with the ~100 libraries they pull in, cost every
// start a noticeable wait in the dynamic loader, yet only decoding,
// converting and fingerprinting need them. So they are not linked: the first
// caller loads them here, and every call goes through these tables.

#define ZELTO_AVUTIL_FUNCTIONS(X)                                                                                      \
    X(av_audio_fifo_alloc)                                                                                             \
    X(av_audio_fifo_free)                                                                                              \
    X(av_audio_fifo_read)                                                                                              \
    X(av_audio_fifo_size)                                                                                              \
    X(av_audio_fifo_write)                                                                                             \
    X(av_channel_layout_copy)                                                                                          \
    X(av_channel_layout_default)                                                                                       \
    X(av_channel_layout_uninit)                                                                                        \
    X(av_dict_free)                                                                                                    \
    X(av_dict_set)                                                                                                     \
    X(av_frame_alloc)                                                                                                  \
    X(av_frame_free)                                                                                                   \
    X(av_frame_get_buffer)                                                                                             \
    X(av_frame_unref)                                                                                                  \
    X(av_free)                                                                                                         \
    X(av_freep)                                                                                                        \
    X(av_log_set_level)                                                                                                \
    X(av_malloc)                                                                                                       \
    X(av_rescale_q)                                                                                                    \
    X(av_samples_alloc_array_and_samples)                                                                              \
    X(av_samples_set_silence)

// Each list is an X-macro: it applies the macro it is given to every name. The lists are expanded
// once to declare a table field and once to resolve that field, so adding a name to a list adds
// both. The list a name is in decides which library it is looked up in. A name that library lacks
// makes the whole load fail with functionMissing.
#define ZELTO_SWRESAMPLE_FUNCTIONS(X)                                                                                  \
    X(swr_alloc_set_opts2)                                                                                             \
    X(swr_convert)                                                                                                     \
    X(swr_free)                                                                                                        \
    X(swr_get_out_samples)                                                                                             \
    X(swr_init)                                                                                                        \
    X(swr_set_matrix)

// These names are resolved in the library opened from kAvcodec, after the avutil and swresample
// lists have loaded.
#define ZELTO_AVCODEC_FUNCTIONS(X)                                                                                     \
    X(av_get_exact_bits_per_sample)                                                                                    \
    X(av_packet_alloc)                                                                                                 \
    X(av_packet_free)                                                                                                  \
    X(av_packet_rescale_ts)                                                                                            \
    X(av_packet_unref)                                                                                                 \
    X(avcodec_alloc_context3)                                                                                          \
    X(avcodec_find_decoder)                                                                                            \
    X(avcodec_find_encoder_by_name)                                                                                    \
    X(avcodec_free_context)                                                                                            \
    X(avcodec_open2)                                                                                                   \
    X(avcodec_parameters_from_context)                                                                                 \
    X(avcodec_parameters_to_context)                                                                                   \
    X(avcodec_receive_frame)                                                                                           \
    X(avcodec_receive_packet)                                                                                          \
    X(avcodec_send_frame)                                                                                              \
    X(avcodec_send_packet)

// This list is resolved last of the FFmpeg lists, in the library opened from kAvformat. A failure
// here still leaves the whole FFmpeg table unpublished, even though the earlier lists resolved.
#define ZELTO_AVFORMAT_FUNCTIONS(X)                                                                                    \
    X(av_find_best_stream)                                                                                             \
    X(av_guess_format)                                                                                                 \
    X(av_interleaved_write_frame)                                                                                      \
    X(av_read_frame)                                                                                                   \
    X(av_write_trailer)                                                                                                \
    X(avformat_alloc_output_context2)                                                                                  \
    X(avformat_close_input)                                                                                            \
    X(avformat_find_stream_info)                                                                                       \
    X(avformat_free_context)                                                                                           \
    X(avformat_new_stream)                                                                                             \
    X(avformat_open_input)                                                                                             \
    X(avformat_write_header)                                                                                           \
    X(avio_alloc_context)                                                                                              \
    X(avio_context_free)                                                                                               \
    X(avio_flush)

// This is the only list in the Chromaprint table. It is loaded separately from FFmpeg, so either
// project can be available while the other is not.
#define ZELTO_CHROMAPRINT_FUNCTIONS(X)                                                                                 \
    X(chromaprint_dealloc)                                                                                             \
    X(chromaprint_feed)                                                                                                \
    X(chromaprint_finish)                                                                                              \
    X(chromaprint_free)                                                                                                \
    X(chromaprint_get_raw_fingerprint)                                                                                 \
    X(chromaprint_new)                                                                                                 \
    X(chromaprint_start)

namespace zelto::MediaLibraries {

// Declares a field whose type is the pointer type of the header's own declaration, so calls
// through the table are checked against the real signature at compile time. For example,
// ZELTO_MEDIA_FUNCTION_POINTER(av_free) becomes decltype(&::av_free) av_free = nullptr;. A name
// not declared by the headers above fails to compile here, and every field stays null until a load
// fills it.
#define ZELTO_MEDIA_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;

// The fields come from the four lists in order, so every FFmpeg function used is reached through
// one object. loaded() copies a filled local of this type into a static one, so the struct must
// stay default-constructible and copyable, as it is while it holds only plain pointers.
struct FFmpeg
{
    ZELTO_AVUTIL_FUNCTIONS(ZELTO_MEDIA_FUNCTION_POINTER)
    ZELTO_SWRESAMPLE_FUNCTIONS(ZELTO_MEDIA_FUNCTION_POINTER)
    ZELTO_AVCODEC_FUNCTIONS(ZELTO_MEDIA_FUNCTION_POINTER)
    ZELTO_AVFORMAT_FUNCTIONS(ZELTO_MEDIA_FUNCTION_POINTER)
};

// Only chromaprint() fills this table; ffmpeg() never touches it.
struct Chromaprint
{
    ZELTO_CHROMAPRINT_FUNCTIONS(ZELTO_MEDIA_FUNCTION_POINTER)
};

#undef ZELTO_MEDIA_FUNCTION_POINTER

// A library, or a function in it, that could not be loaded. The operation
// that needed it fails with this; nothing is decoded half-way.
class LoadError : public Error
{
public:
    // libraryNotLoaded means dlopen failed on the file. functionMissing means the file opened but
    // dlsym found no such name in it.
    enum class Kind { libraryNotLoaded, functionMissing };
    // Chooses the project name used in the messages and, in message(), which feature is said to be
    // unavailable.
    enum class Project { ffmpeg, chromaprint };

    // function is left empty for libraryNotLoaded. detail holds the dynamic loader's text, which
    // may be empty.
    LoadError(Kind kind, Project project, QString fileName, QString function = {}, QString detail = {})
        : m_kind(kind), m_project(project), m_fileName(std::move(fileName)), m_function(std::move(function)),
          m_detail(std::move(detail))
    {
    }
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] Project project() const { return m_project; }
    // The library's file name, as it was asked of the loader.
    [[nodiscard]] const QString &fileName() const { return m_fileName; }
    // The missing function, for functionMissing.
    [[nodiscard]] const QString &function() const { return m_function; }
    // The loader's own words, for the log.
    [[nodiscard]] const QString &detail() const { return m_detail; }
    // As the end of a sentence: "FFmpeg’s library “libavcodec.so.59” couldn’t
    // be loaded; install FFmpeg’s libraries, then try again".
    [[nodiscard]] QString cause() const;
    // A full sentence for the user, giving the feature that is unavailable, what failed, and the
    // advice to install the project's libraries.
    [[nodiscard]] QString message() const override;

private:
    Kind m_kind;
    Project m_project;
    // The name as passed to dlopen: the soname, or its test replacement.
    QString m_fileName;
    QString m_function;
    // Only logged; cause() and message() leave it out.
    QString m_detail;
};

// Loaded on the first call from any thread, then returned at once. Throws
// LoadError; a later call tries again, so installing the libraries needs no
// restart.
[[nodiscard]] const FFmpeg &ffmpeg();
// Loaded separately from ffmpeg(), so a Chromaprint failure leaves FFmpeg usable, and the other
// way round.
[[nodiscard]] const Chromaprint &chromaprint();

} // namespace zelto::MediaLibraries
