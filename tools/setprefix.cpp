// setprefix.cpp - rewrites the directories an installed librux8.6 names for
// the prefix it was installed to.
//   rux-setprefix LIBRARY PREFIX
//
// Each directory lies in a fixed field after a mark "ruxInstallDir SIZE TAIL"
// (see RuxInstallDir in ruxInt.h): the field becomes PREFIX followed by TAIL,
// padded with zero bytes to SIZE.  Every field is checked before any is
// written, so a prefix too long for one leaves the library as it was.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Field {
    std::size_t offset;
    std::size_t size;
    std::string text;
};

constexpr std::string_view kMark = "ruxInstallDir ";

// The fields of the file, or none when a mark is not followed by a sound one.
bool FindFields(const std::string &data, std::string_view prefix, std::vector<Field> &fields,
                std::string &error) {
    for (std::size_t at = data.find(kMark); at != std::string::npos;
         at = data.find(kMark, at + 1)) {
        std::size_t pos = at + kMark.size();
        std::size_t size = 0;
        std::size_t digits = pos;
        while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9' && pos - digits < 6) {
            size = size * 10 + static_cast<std::size_t>(data[pos] - '0');
            ++pos;
        }
        // Anything else that happens to hold the mark's words is not a field.
        if (pos == digits || pos >= data.size() || data[pos] != ' ' || pos + 1 >= data.size() ||
            data[pos + 1] != '/') {
            continue;
        }
        std::size_t end = data.find('\0', pos + 1);
        if (end == std::string::npos || end + 1 + size > data.size()) {
            continue;
        }
        std::string tail = data.substr(pos + 1, end - pos - 1);
        std::string text = std::string(prefix) + tail;
        if (text.size() + 1 > size) {
            error = "the prefix \"" + std::string(prefix.empty() ? "/" : prefix) +
                    "\" is too long: " + text + " must fit in " + std::to_string(size - 1) +
                    " bytes";
            return false;
        }
        text.resize(size, '\0');
        fields.push_back({end + 1, size, std::move(text)});
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: rux-setprefix LIBRARY PREFIX\n");
        return 2;
    }
    const char *path = argv[1];
    std::string prefix = argv[2];
    if (prefix.empty() || prefix[0] != '/') {
        std::fprintf(stderr, "rux-setprefix: the prefix \"%s\" is not an absolute path\n",
                     prefix.c_str());
        return 1;
    }
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    if (prefix == "/") {
        prefix.clear();
    }

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "rux-setprefix: cannot read %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();

    std::vector<Field> fields;
    std::string error;
    if (!FindFields(data, prefix, fields, error)) {
        std::fprintf(stderr, "rux-setprefix: %s\n", error.c_str());
        return 1;
    }
    if (fields.empty()) {
        std::fprintf(stderr, "rux-setprefix: %s names no directory of the installation\n", path);
        return 1;
    }

    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const Field &field : fields) {
        out.seekp(static_cast<std::streamoff>(field.offset));
        out.write(field.text.data(), static_cast<std::streamsize>(field.size));
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "rux-setprefix: cannot write %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    return 0;
}
