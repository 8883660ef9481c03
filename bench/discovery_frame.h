#pragma once

#include <string>

// A controller's discovery reply as the benchmarks' stand-in controllers send
// it: CC, length (code, payload and trailer), code 0x81, the name "<prefix>
// <index + 1>", NUL, the door state (`doorState`, or by index: closed, open, closed, ...), the MAC
// 02-52-57-<group>-<index high>-<index low>, 55 AA.
inline std::string benchDiscoveryReply(const std::string &prefix, unsigned char group, int index,
                                       int doorState = -1)
{
    std::string payload = prefix + ' ' + std::to_string(index + 1);
    payload += '\0';
    payload += char(doorState < 0 ? index % 2 : doorState);
    const unsigned char mac[6] = {
        0x02, 0x52, 0x57, group, (unsigned char)(index >> 8), (unsigned char)index};
    payload.append(reinterpret_cast<const char *>(mac), 6);
    std::string frame = "CC";
    frame += char(payload.size() + 3);
    frame += char(0x81);
    frame += payload;
    frame += "\x55\xaa";
    return frame;
}
