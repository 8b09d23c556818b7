// Where the freedb client connects and how long it waits: compiled-in defaults that environment
// variables override at run time, so that a user can point the client at a mirror (and the tests
// at a stand-in server on loopback).
#pragma once

#include <string_view>

#ifndef SEGMORA_DATABASE_HOST
#define SEGMORA_DATABASE_HOST "gnudb.gnudb.org"
#endif
#ifndef SEGMORA_WEB_HOST
#define SEGMORA_WEB_HOST "gnudb.gnudb.org"
#endif
#ifndef SEGMORA_HELLO_HOST
#define SEGMORA_HELLO_HOST "localhost"
#endif

// Host names are kept in fields of this many bytes (255 characters and a terminator); a longer
// value is cut.
inline constexpr int host_name_size = 256;

inline constexpr int default_http_port = 80;
inline constexpr int default_cddb_port = 8880;
inline constexpr int default_net_timeout_seconds = 30;

// The server of direct connections: the search page over HTTP and the CDDB protocol.
// SEGMORA_DATABASE_HOST overrides it.
std::string_view database_host();

// The host written into the absolute URLs of requests through a proxy, as it stands (it may carry
// ":port"). SEGMORA_WEB_HOST overrides it.
std::string_view web_host();

// The host name the client names in its CDDB hello. SEGMORA_HELLO_HOST overrides it.
std::string_view hello_host();

// The port of the direct search (SEGMORA_HTTP_PORT, 80) and of the CDDB protocol
// (SEGMORA_CDDB_PORT, 8880). A value that is not a port from 1 to 65535 gets a warning and the
// default.
int http_port();
int cddb_port();

// Seconds a connect, send or receive may wait before it fails (SEGMORA_NET_TIMEOUT, 30): a
// silent server cannot hold the program for ever. A value that is not a whole number from 1 to
// 86400 gets a warning and the default.
int net_timeout_seconds();
