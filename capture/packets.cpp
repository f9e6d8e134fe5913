#include "capture/packets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

// The file, read at offsets, never past its size when it was opened.
class File {
public:
    explicit File(int fd) : fd_(fd) {
        struct stat st;
        size_ = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    std::uint64_t size() const { return size_; }
    // Reads n bytes at at; false if the file ends first or cannot be read.
    bool read(std::uint64_t at, void* data, std::size_t n) const {
        if (at > size_ || n > size_ - at) return false;
        auto* p = static_cast<char*>(data);
        while (n > 0) {
            const ssize_t got = pread(fd_, p, n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            at += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

// Matroska is EBML: each element an ID and a size, each a number of 1 to 4
// (8) bytes whose length is told by the first byte's leading zeros.
constexpr std::uint64_t EBML_HEADER = 0x1A45DFA3;
constexpr std::uint64_t SEGMENT = 0x18538067;
constexpr std::uint64_t CLUSTER = 0x1F43B675;
constexpr std::uint64_t SIMPLE_BLOCK = 0xA3;
constexpr std::uint64_t BLOCK_GROUP = 0xA0;

// The elements a segment holds side by side: one of them after a cluster
// of unknown size ends it.
bool segment_level(std::uint64_t id) {
    static const std::uint64_t IDS[] = {CLUSTER,    0x114D9B74, 0x1549A966, 0x1654AE6B,
                                        0x1C53BB6B, 0x1043A770, 0x1254C367, 0x1941A469};
    return std::find(std::begin(IDS), std::end(IDS), id) != std::end(IDS);
}

struct Element {
    std::uint64_t id;
    std::uint64_t start;  // of its header
    std::uint64_t data;   // of what it holds
    std::uint64_t end;    // past it; limit for an unknown size
    bool unknown;         // its size was left open
};

// The element whose header starts at at, before limit; none if the header
// does not fit or is not EBML.
std::optional<Element> element(const File& f, std::uint64_t at, std::uint64_t limit) {
    unsigned char b[12] = {};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof b, limit > at ? limit - at : 0));
    if (n < 2 || !f.read(at, b, n)) return std::nullopt;
    auto length_of = [](unsigned char first) {
        int length = 1;
        for (unsigned char mask = 0x80; mask != 0 && (first & mask) == 0; mask >>= 1) ++length;
        return length;
    };
    const int id_length = length_of(b[0]);
    if (id_length > 4 || static_cast<std::size_t>(id_length) >= n) return std::nullopt;
    std::uint64_t id = 0;
    for (int i = 0; i < id_length; ++i) id = id << 8 | b[i];
    const int size_length = length_of(b[id_length]);
    if (size_length > 8 || static_cast<std::size_t>(id_length + size_length) > n) return std::nullopt;
    std::uint64_t size = b[id_length] & (0xFFu >> size_length);
    bool all_ones = size == (0xFFu >> size_length);
    for (int i = 1; i < size_length; ++i) {
        size = size << 8 | b[id_length + i];
        all_ones = all_ones && b[id_length + i] == 0xFF;
    }
    Element e{id, at, at + static_cast<std::uint64_t>(id_length + size_length), 0, all_ones};
    e.end = all_ones ? limit : e.data + size;
    return e;
}

// The blocks in the clusters of a segment that holds [from, to).
std::int64_t segment_blocks(const File& f, std::uint64_t from, std::uint64_t to) {
    std::int64_t blocks = 0;
    for (std::uint64_t at = from; at < to;) {
        const std::optional<Element> e = element(f, at, to);
        if (!e) break;
        if (e->id != CLUSTER) {
            if (e->unknown) break;
            at = e->end;
            continue;
        }
        const std::uint64_t cluster_end = std::min(e->end, to);
        std::uint64_t next = cluster_end;
        for (std::uint64_t in = e->data; in < cluster_end;) {
            const std::optional<Element> b = element(f, in, cluster_end);
            if (!b || b->unknown) break;
            if (e->unknown && segment_level(b->id)) {
                next = in;  // the cluster ends where the next element of the segment starts
                break;
            }
            if ((b->id == SIMPLE_BLOCK || b->id == BLOCK_GROUP) && b->end <= cluster_end) ++blocks;
            in = b->end;
        }
        at = next;
    }
    return blocks;
}

std::int64_t matroska_packets(const File& f) {
    const std::optional<Element> header = element(f, 0, f.size());
    if (!header || header->id != EBML_HEADER) return -1;
    std::int64_t packets = 0;
    for (std::uint64_t at = header->end; at < f.size();) {
        const std::optional<Element> e = element(f, at, f.size());
        if (!e) break;
        if (e->id == SEGMENT) packets += segment_blocks(f, e->data, std::min(e->end, f.size()));
        at = e->end;
    }
    return packets;
}

// AVI is RIFF: chunks of a four-letter code and a 32-bit little-endian
// size, padded to an even length; the video's packets are the chunks "00dc"
// (or "00db") of the "movi" lists, one in each RIFF list ("AVI ", "AVIX").
std::uint32_t little_endian(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool video_chunk(const unsigned char* id) {
    return id[0] >= '0' && id[0] <= '9' && id[1] >= '0' && id[1] <= '9' && id[2] == 'd' && (id[3] == 'c' || id[3] == 'b');
}

std::int64_t movi_packets(const File& f, std::uint64_t from, std::uint64_t to) {
    std::int64_t packets = 0;
    for (std::uint64_t at = from; at + 8 <= to;) {
        unsigned char head[8];
        if (!f.read(at, head, sizeof head)) break;
        const std::uint64_t size = little_endian(head + 4);
        const std::uint64_t end = at + 8 + size;
        if (end > to) break;
        if (video_chunk(head)) ++packets;
        at = end + (size & 1);
    }
    return packets;
}

std::int64_t avi_packets(const File& f) {
    unsigned char head[12];
    if (!f.read(0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "AVI ", 4) != 0)
        return -1;
    std::int64_t packets = 0;
    for (std::uint64_t riff = 0; riff + 12 <= f.size();) {
        if (!f.read(riff, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0) break;
        // A size never written (a file left unfinished) reaches to the end.
        const std::uint64_t riff_size = little_endian(head + 4);
        const std::uint64_t riff_end = std::min(riff + 8 + riff_size, f.size());
        for (std::uint64_t at = riff + 12; at + 12 <= riff_end;) {
            if (!f.read(at, head, sizeof head)) break;
            const std::uint64_t size = little_endian(head + 4);
            if (std::memcmp(head, "LIST", 4) == 0 && std::memcmp(head + 8, "movi", 4) == 0)
                packets += movi_packets(f, at + 12, std::min(at + 8 + size, riff_end));
            at += 8 + size + (size & 1);
        }
        riff += 8 + riff_size + (riff_size & 1);
    }
    return packets;
}

}  // namespace

std::int64_t count_video_packets(int fd, const std::string& muxer) {
    const File f(fd);
    if (muxer == "matroska") return matroska_packets(f);
    if (muxer == "avi") return avi_packets(f);
    return -1;
}
