#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Takes the fuzzer's bytes apart front to back; once they run out every read gives zero, so any
// input, even an empty one, describes a complete case.
class FuzzInput
{
public:
    FuzzInput(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    uint16_t u16() { return uint16_t(byte() | (byte() << 8)); }

    uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }

    // Raw bits, so the fuzzer reaches NaN, infinities and denormals as easily as ordinary values.
    float f32()
    {
        const uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // 1 to maxSide, with 1 and the largest sides as likely as the rest.
    int side(int maxSide) { return 1 + byte() % maxSide; }

    const uint8_t* rest() const { return m_data + m_pos; }
    size_t restSize() const { return m_size - m_pos; }

    // A width x height image of format: uniform in one fuzzed colour when uniform, otherwise
    // filled from the remaining bytes (repeated when they run short, grey when there are none).
    QImage image(int width, int height, QImage::Format format, bool uniform)
    {
        QImage result(width, height, format);
        if (uniform) {
            result.fill(u32() | (format == QImage::Format_RGB32 ? 0xFF000000u : 0u));
            return result;
        }
        const size_t available = restSize();
        size_t source = 0;
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(result.scanLine(y));
            for (int x = 0; x < width; ++x) {
                uint32_t pixel = 0x808080u;
                if (available >= 3) {
                    const uint8_t* p = m_data + m_pos + source % (available - available % 3);
                    pixel = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
                    source += 3;
                }
                row[x] = pixel | 0xFF000000u;
            }
        }
        m_pos += std::min(available, size_t(width) * size_t(height) * 3);
        return result;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
