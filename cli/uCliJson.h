// The JSON lines of korvex-cli --json: one flat object per line, written in the order
// its members were added, and read back by the parent of several workers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// A JSON string literal of sText, quotes included: the text as terminalText shows it, so
// that a JSON line holds no control character, no bidirectional control and no byte that
// is no UTF-8, and its reader gets the same text that a terminal shows.
std::string jsonString(const std::string& sText);

// Builds one object: {"a":1,"b":"x"}.
class TJsonObject {
  public:
    TJsonObject& add(const char* pKey, const std::string& sValue);
    TJsonObject& add(const char* pKey, const char* pValue);
    TJsonObject& add(const char* pKey, int64_t nValue);
    TJsonObject& add(const char* pKey, int nValue) { return add(pKey, static_cast<int64_t>(nValue)); }
    TJsonObject& add(const char* pKey, bool bValue);
    // A number with a fixed count of decimals (seconds: 3).
    TJsonObject& addFixed(const char* pKey, double dValue, int nDecimals);
    TJsonObject& addNull(const char* pKey);
    // sJson must already be JSON (an array or object).
    TJsonObject& addRaw(const char* pKey, const std::string& sJson);
    std::string str() const { return FsText + "}"; }

  private:
    void key(const char* pKey);
    std::string FsText = "{";
};

// A member of a flat object: a string, a number, true/false or null.
struct TJsonValue {
    enum class TKind { String, Number, Bool, Null } kind = TKind::Null;
    std::string sText; // String: the text; Number: the number as written
    double dNumber = 0;
    bool bValue = false;
};

// Reads one flat object (no nested arrays or objects); false for anything else.
bool parseJsonObject(const std::string& sLine, std::map<std::string, TJsonValue>& members);

// The time now as UTC, "2025-01-31T14:05:09.123Z".
std::string jsonTimeNow();
