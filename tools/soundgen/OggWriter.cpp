/*
 * Encodes one or more equal-length sample channels into an Ogg Vorbis file, using libvorbis in VBR
 * mode. The steps follow the order libvorbis needs: set up the encoder info and comment, start the
 * analysis state, block and Ogg stream, and put the three header packets on pages of their own.
 * Then the samples go in as 1024-frame blocks, each finished block is drained into packets and
 * pages, and a zero-length write ends the stream. Every page goes through one writer lambda that
 * records any short write in a shared flag. The result is false if opening, encoder setup, any
 * page write or the final close fails.
 */
#include "OggWriter.h"

#include <vorbis/vorbisenc.h>

#include <cstdio>
#include <cstring>

namespace sg {

bool WriteOgg(const std::string& path, const std::vector<const Signal*>& channels, float quality)
{
    if (channels.empty())
        return false;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // A rate, channel count or quality that libvorbis rejects makes the call fail before any bytes
    // are written.
    if (vorbis_encode_init_vbr(&vi, static_cast<long>(channels.size()), kRate, quality) != 0) {
        std::fclose(out);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "ENCODER", "quillfern soundgen");
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x51F5);
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    bool ok = true;
    auto writePage = [&] {
        ok = ok && std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), out) ==
                       static_cast<size_t>(page.header_len);
        ok = ok && std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), out) ==
                       static_cast<size_t>(page.body_len);
    };
    // Flushing here puts the headers on their own pages before any audio page, as the Vorbis
    // stream layout requires.
    while (ogg_stream_flush(&os, &page))
        writePage();

    // The length comes from the first channel; every other channel is read at the same indices.
    const size_t total = channels[0]->size();
    const size_t block = 1024;
    size_t done = 0;
    bool eos = false;
    while (!eos) {
        size_t n = std::min(block, total - done);
        // Once every sample is in, a zero-length write marks the end of the stream. The loop keeps
        // draining until a page with the end flag has been written.
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (size_t c = 0; c < channels.size(); ++c)
                for (size_t i = 0; i < n; ++i) {
                    double v = (*channels[c])[done + i];
                    // Out-of-range samples are clamped to -1..1 rather than passed on to the
                    // encoder.
                    buffer[c][i] = static_cast<float>(std::max(-1.0, std::min(1.0, v)));
                }
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) {
                    writePage();
                    if (ogg_page_eos(&page))
                        eos = true;
                }
            }
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    ok = std::fclose(out) == 0 && ok;
    return ok;
}

}  // namespace sg
