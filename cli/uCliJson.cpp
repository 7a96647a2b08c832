/*
 * Writes JSON objects on one line and reads flat ones back. TJsonObject appends each member to one
 * growing string, where key() sets the commas and str() adds the closing brace to a copy. For
 * reading, parseJsonObject runs a TJsonReader, whose methods share one position in the text and
 * move it forward as they accept characters. The first mismatch returns false through all of them
 * and ends the parse.
 */
#include "uCliJson.h"

#include "uCliText.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string jsonString(const std::string& sText) {
    // terminalText leaves no control character: only the quote and the backslash remain.
    const std::string sShown = terminalText(sText);
    std::string s = "\"";
    s.reserve(sShown.size() + 2);
    for (const char c : sShown) {
        // Backslashes that terminalText itself wrote are doubled too, so a parser gets back the
        // terminalText form, not the raw text.
        if (c == '"' || c == '\\')
            s += '\\';
        s += c;
    }
    s += '"';
    return s;
}

void TJsonObject::key(const char* pKey) {
    // The text starts as "{", so a length above 1 means that a member is already there and a comma
    // is due.
    if (FsText.size() > 1)
        FsText += ',';
    FsText += jsonString(pKey);
    FsText += ':';
}

TJsonObject& TJsonObject::add(const char* pKey, const std::string& sValue) {
    key(pKey);
    FsText += jsonString(sValue);
    return *this;
}

// Without this overload a string literal would pick the bool one, because pointer to bool is a
// standard conversion and is preferred to building a std::string.
TJsonObject& TJsonObject::add(const char* pKey, const char* pValue) {
    return add(pKey, std::string(pValue));
}

TJsonObject& TJsonObject::add(const char* pKey, int64_t nValue) {
    key(pKey);
    FsText += std::to_string(nValue);
    return *this;
}

TJsonObject& TJsonObject::add(const char* pKey, bool bValue) {
    key(pKey);
    FsText += bValue ? "true" : "false";
    return *this;
}

TJsonObject& TJsonObject::addFixed(const char* pKey, double dValue, int nDecimals) {
    // The key is written before the checks, so each way out below must still append a value.
    key(pKey);
    // inf and nan are no JSON; the values given here are measured or checked before.
    if (!std::isfinite(dValue)) {
        FsText += "null";
        return *this;
    }
    // Written whole, however large: a cut number would be another number.
    const int nLength = std::snprintf(nullptr, 0, "%.*f", nDecimals, dValue);
    if (nLength <= 0) {
        FsText += "null";
        return *this;
    }
    // One byte more than the number, for the null that snprintf writes; it is cut off again below.
    // 12.3456 with 3 decimals gives "12.346": length 6, buffer 7.
    std::string sNumber(static_cast<size_t>(nLength) + 1, '\0');
    std::snprintf(sNumber.data(), sNumber.size(), "%.*f", nDecimals, dValue);
    sNumber.resize(static_cast<size_t>(nLength));
    FsText += sNumber;
    return *this;
}

TJsonObject& TJsonObject::addNull(const char* pKey) {
    key(pKey);
    FsText += "null";
    return *this;
}

// The text goes in unchecked and unescaped, so a malformed sJson spoils the whole object.
TJsonObject& TJsonObject::addRaw(const char* pKey, const std::string& sJson) {
    key(pKey);
    FsText += sJson;
    return *this;
}

// ---- Reading --------------------------------------------------------------------------

namespace {

// A reader for one object: the position is not reset, and the text is held by reference and must
// outlive the reader.
class TJsonReader {
  public:
    explicit TJsonReader(const std::string& s) : Fs(s) {}

    // Members are stored as they are read, so after a false return the map may hold those that
    // came before the error.
    bool object(std::map<std::string, TJsonValue>& members) {
        members.clear();
        space();
        if (!take('{'))
            return false;
        space();
        // The empty object is settled here because the loop demands a key each time round. That
        // also refuses a comma before the closing brace, as in {"a":1,}.
        if (take('}'))
            return atEnd();
        for (;;) {
            std::string sKey;
            TJsonValue value;
            space();
            if (!string(sKey))
                return false;
            space();
            if (!take(':'))
                return false;
            space();
            if (!member(value))
                return false;
            // With a repeated key the last value wins.
            members[sKey] = value;
            space();
            if (take('}'))
                return atEnd();
            if (!take(','))
                return false;
        }
    }

  private:
    // Only white space may follow the closing brace; a second object on the same line fails.
    bool atEnd() {
        space();
        return Fi == Fs.size();
    }
    void space() {
        while (Fi < Fs.size() && (Fs[Fi] == ' ' || Fs[Fi] == '\t' || Fs[Fi] == '\r' || Fs[Fi] == '\n'))
            ++Fi;
    }
    bool take(char c) {
        if (Fi < Fs.size() && Fs[Fi] == c) {
            ++Fi;
            return true;
        }
        return false;
    }
    // Compares just the word's own length. For "truex" it takes "true", and object() then fails at
    // the x, which is neither a comma nor a brace.
    bool word(const char* pWord) {
        const std::string sWord = pWord;
        if (Fs.compare(Fi, sWord.size(), sWord) != 0)
            return false;
        Fi += sWord.size();
        return true;
    }

    // The first character decides the kind. A nested array or object matches none of the words and
    // ends in number(), which fails for want of a digit.
    bool member(TJsonValue& v) {
        if (Fi >= Fs.size())
            return false;
        if (Fs[Fi] == '"') {
            v.kind = TJsonValue::TKind::String;
            return string(v.sText);
        }
        if (word("true")) {
            v.kind = TJsonValue::TKind::Bool;
            v.bValue = true;
            return true;
        }
        if (word("false")) {
            v.kind = TJsonValue::TKind::Bool;
            v.bValue = false;
            return true;
        }
        if (word("null")) {
            v.kind = TJsonValue::TKind::Null;
            return true;
        }
        return number(v);
    }

    // Takes an optional minus, digits, then an optional fraction and exponent, each of which needs
    // at least one digit: "1." and "1e" fail.
    bool number(TJsonValue& v) {
        const size_t nStart = Fi;
        take('-');
        const auto digits = [&] {
            const size_t n = Fi;
            while (Fi < Fs.size() && Fs[Fi] >= '0' && Fs[Fi] <= '9')
                ++Fi;
            return Fi > n;
        };
        if (!digits())
            return false;
        if (take('.') && !digits())
            return false;
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        v.kind = TJsonValue::TKind::Number;
        // The spelling is kept beside the double so that a caller can tell 20 from 20.0 or 2e1. A
        // number too large for a double, such as 1e999, is accepted here and becomes infinity.
        v.sText = Fs.substr(nStart, Fi - nStart);
        v.dNumber = std::strtod(v.sText.c_str(), nullptr);
        return true;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool hex4(uint32_t& nCode) {
        // Checked once for all four digits, so the loop can index without a test of its own.
        if (Fi + 4 > Fs.size())
            return false;
        nCode = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hexDigit(Fs[Fi++]);
            if (d < 0)
                return false;
            nCode = nCode * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }

    // The lead byte tells the length and each later byte carries six bits: 0x20AC becomes E2 82
    // AC. The caller keeps surrogate codes out.
    static void appendUtf8(std::string& s, uint32_t nCode) {
        if (nCode < 0x80) {
            s += static_cast<char>(nCode);
        } else if (nCode < 0x800) {
            s += static_cast<char>(0xC0 | (nCode >> 6));
            s += static_cast<char>(0x80 | (nCode & 0x3F));
        } else if (nCode < 0x10000) {
            s += static_cast<char>(0xE0 | (nCode >> 12));
            s += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (nCode & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (nCode >> 18));
            s += static_cast<char>(0x80 | ((nCode >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (nCode & 0x3F));
        }
    }

    // Called with the backslash already taken; appends the one character that the escape stands
    // for.
    bool escape(std::string& s) {
        if (Fi >= Fs.size())
            return false;
        const char c = Fs[Fi++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            s += c;
            return true;
        case 'b':
            s += '\b';
            return true;
        case 'f':
            s += '\f';
            return true;
        case 'n':
            s += '\n';
            return true;
        case 'r':
            s += '\r';
            return true;
        case 't':
            s += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        uint32_t nCode = 0;
        if (!hex4(nCode))
            return false;
        // A character above 0xFFFF is written as two escapes, high half first: D83D and DE00 give
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high half without its low half fails.
        if (nCode >= 0xD800 && nCode <= 0xDBFF) {
            uint32_t nLow = 0;
            if (!take('\\') || !take('u') || !hex4(nLow) || nLow < 0xDC00 || nLow > 0xDFFF)
                return false;
            nCode = 0x10000 + ((nCode - 0xD800) << 10) + (nLow - 0xDC00);
        } else if (nCode >= 0xDC00 && nCode <= 0xDFFF) {
            // A low half on its own is no character and would give invalid UTF-8.
            return false;
        }
        appendUtf8(s, nCode);
        return true;
    }

    bool string(std::string& s) {
        if (!take('"'))
            return false;
        s.clear();
        while (Fi < Fs.size()) {
            const char c = Fs[Fi++];
            if (c == '"')
                return true;
            // The cast matters: where char is signed, the bytes of a UTF-8 character are negative
            // and would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                s += c;
                continue;
            }
            if (!escape(s))
                return false;
        }
        // The text ended before the closing quote.
        return false;
    }

    const std::string& Fs;
    size_t Fi = 0;
};

} // namespace

bool parseJsonObject(const std::string& sLine, std::map<std::string, TJsonValue>& members) {
    return TJsonReader(sLine).object(members);
}

std::string jsonTimeNow() {
    using namespace std::chrono;
    // Cut to milliseconds first, so that the subseconds below are a count from 0 to 999 and fit
    // the three digits.
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    // Midnight UTC of the current day; what remains of now after it is the time of day.
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{now - day};
    char sText[40];
    std::snprintf(sText, sizeof sText, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return sText;
}
