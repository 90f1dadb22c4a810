#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace halvo::test {

// Builds transport-stream packets for demultiplexer tests: tables, PES
// packets cut into packets with stuffing, null packets. Continuity counters
// run per PID. Section CRCs are left zero (the demultiplexer does not read them).
class TsBuilder {
public:
    static constexpr int kPacket = 188;

    // One packet; a payload shorter than 184 bytes gets an adaptation field
    // of stuffing (or of `adaptation` when given: its flags and fields).
    std::string packet(int pid, bool unitStart, const std::string& payload, const std::string& adaptation = {}) {
        std::string p(4, '\0');
        p[0] = 0x47;
        p[1] = static_cast<char>((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F));
        p[2] = static_cast<char>(pid & 0xFF);
        const int counter = counters_[pid];
        counters_[pid] = (counter + 1) & 0x0F;
        const size_t room = 184 - payload.size();
        if (room == 0 && adaptation.empty()) {
            p[3] = static_cast<char>(0x10 | counter);
        } else {
            p[3] = static_cast<char>((payload.empty() ? 0x20 : 0x30) | counter);
            std::string field = adaptation;
            if (room >= 2 && field.empty()) field.push_back('\0');  // flags
            const size_t length = room - 1;
            field.resize(length, '\xFF');
            p.push_back(static_cast<char>(length));
            p += field;
        }
        p += payload;
        p.resize(kPacket, '\xFF');
        return p;
    }

    std::string pat(int program, int pmtPid) {
        std::string s = section(0x00, 1, {static_cast<char>(program >> 8), static_cast<char>(program),
                                          static_cast<char>(0xE0 | (pmtPid >> 8)), static_cast<char>(pmtPid)});
        return packet(0, true, std::string(1, '\0') + s);
    }

    // Streams as (stream type, PID).
    std::string pmt(int pmtPid, int program, const std::vector<std::pair<int, int>>& streams) {
        std::string body = {'\xE1', '\x00', '\xF0', '\x00'};  // PCR PID 0x100, no program info
        for (auto [type, pid] : streams) {
            body += {static_cast<char>(type), static_cast<char>(0xE0 | (pid >> 8)), static_cast<char>(pid),
                     '\xF0', '\x00'};
        }
        return packet(pmtPid, true, std::string(1, '\0') + section(0x02, program, body));
    }

    // A PES packet of `es` cut into packets; `bounded` writes its length.
    std::string pes(int pid, int streamId, int64_t pts, int64_t dts, const std::string& es, bool bounded = true) {
        std::string h = {'\0', '\0', '\1', static_cast<char>(streamId)};
        std::string opt;
        if (pts >= 0 && dts >= 0) {
            opt = stamp(3, pts) + stamp(1, dts);
        } else if (pts >= 0) {
            opt = stamp(2, pts);
        }
        const int flags = pts >= 0 && dts >= 0 ? 0xC0 : pts >= 0 ? 0x80 : 0;
        const size_t length = bounded ? 3 + opt.size() + es.size() : 0;
        h += {static_cast<char>(length >> 8), static_cast<char>(length), '\x80', static_cast<char>(flags),
              static_cast<char>(opt.size())};
        const std::string whole = h + opt + es;
        std::string out;
        for (size_t at = 0; at < whole.size(); at += 184) {
            out += packet(pid, at == 0, whole.substr(at, 184));
        }
        return out;
    }

    std::string null(const std::string& payload) {
        std::string p = payload;
        p.resize(184, '\xFF');
        return packet(0x1FFF, false, p);
    }

    void setCounter(int pid, int counter) { counters_[pid] = counter & 0x0F; }

private:
    static std::string stamp(int prefix, int64_t v) {
        return {static_cast<char>((prefix << 4) | (((v >> 30) & 7) << 1) | 1), static_cast<char>(v >> 22),
                static_cast<char>(((v >> 15) & 0x7F) << 1 | 1), static_cast<char>(v >> 7),
                static_cast<char>((v & 0x7F) << 1 | 1)};
    }
    static std::string section(int tableId, int idExtension, const std::string& body) {
        const size_t length = 5 + body.size() + 4;
        std::string s = {static_cast<char>(tableId), static_cast<char>(0xB0 | (length >> 8)),
                         static_cast<char>(length), static_cast<char>(idExtension >> 8),
                         static_cast<char>(idExtension), '\xC1', '\0', '\0'};
        return s + body + std::string(4, '\0');
    }

    std::map<int, int> counters_;
};

// Concatenates packets in the order written: the elements of a braced list
// are evaluated in order, the operands of + are not (continuity counters
// must come out in stream order).
inline std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

}  // namespace halvo::test
