/*
 * What every part of the generator writes its files with: little-endian
 * fields, a file written whole, and giving up with one line.
 */

#ifndef OUTPUT_H
#define OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

/* Prints "make_pictures: <text>" on standard error and exits with status 1. */
[[noreturn]] void fail(const std::string &text);

/* Appends the lowest `bytes` bytes of v, lowest first. */
void put_le(std::vector<uint8_t> &out, uint32_t v, int bytes);

/* Writes the file whole, or fails naming it and why, leaving nothing of it. */
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);

#endif
