// Little-endian fields in byte strings, shared by the test writers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Store value at pos, growing bytes with zeros when it is too short.
void put_u16le(std::string& bytes, std::size_t pos, std::uint16_t value);
void put_u32le(std::string& bytes, std::size_t pos, std::uint32_t value);
void append_u16le(std::string& bytes, std::uint16_t value);
void append_u32le(std::string& bytes, std::uint32_t value);
std::uint16_t get_u16le(const std::string& bytes, std::size_t pos);
std::uint32_t get_u32le(const std::string& bytes, std::size_t pos);
