#pragma once

#include <QtGlobal>

// A UDP port that is free on every local address now, for a socket the test
// (or a program it starts) binds right after. It lies outside the range the
// system hands out to sockets bound to port 0
// (/proc/sys/net/ipv4/ip_local_port_range): the test's own sockets, the
// simulator's and the program's sender bind such ports between this probe and
// that bind, and must not take this one. 0 when none is found.
quint16 freeUdpPort();
