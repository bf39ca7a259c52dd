// The schema of a list's values against the two places that must follow
// it: the documentation's table of values, and porchlight-check, which must
// report every value the program would refuse or silently replace.

#include "settings/ListSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "settings/SettingsStore.h"
#include "settings/ZRegistry.h"
#include "tests/support/TempFolder.h"

namespace {

std::string TypeWord(ListValueType type) {
    return type == ListValueType::String ? "string" : "dword";
}

TEST(ListSettingsTable, NamesAreLowerCaseAndFoundWithoutRegardToCase) {
    for (const ListValueRow* row = ListSettings::Begin(); row != ListSettings::End(); ++row) {
        SCOPED_TRACE(row->name);
        std::string upper = row->name;
        for (char& c : upper) {
            EXPECT_FALSE(c >= 'A' && c <= 'Z');
            c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        EXPECT_EQ(ListSettings::Find(upper.c_str()), row);
        EXPECT_EQ(&ListSettings::Row(row->id), row);
        EXPECT_LE(row->minimum, row->maximum);
        if (row->type == ListValueType::String) {
            // The request flow loads strings through the registry's probe.
            EXPECT_LE(row->maximum, static_cast<uint32_t>(ZRegistry::kStringAreaSize - 1));
        } else {
            EXPECT_GE(row->defaultNumber, row->minimum);
            EXPECT_LE(row->defaultNumber, row->maximum);
        }
    }
    EXPECT_EQ(ListSettings::Find("no-such-value"), nullptr);
}

// The documents that describe every value, and how each names one: the
// table of docs/settings.md by a row "| `name` | type |", the manual page
// porchlight.cgi(8) by a tagged paragraph ".TP" ".B name".
TEST(ListSettingsTable, EveryRowIsInTheDocumentation) {
    struct Document {
        const char* path;
        std::string (*entry)(const ListValueRow& row);
    };
    const Document documents[] = {
        {"docs/settings.md",
         [](const ListValueRow& row) {
             return std::string("| `") + row.name + "` | " + TypeWord(row.type) + " |";
         }},
        {"package/man/porchlight.cgi.8.in",
         [](const ListValueRow& row) { return std::string("\n.TP\n.B ") + row.name + "\n"; }},
    };
    for (const Document& document : documents) {
        SCOPED_TRACE(document.path);
        std::ifstream in(document.path);
        ASSERT_TRUE(in) << document.path << " (the tests run from the source folder)";
        std::stringstream text;
        text << in.rdbuf();
        std::string whole = text.str();
        for (const ListValueRow* row = ListSettings::Begin(); row != ListSettings::End(); ++row) {
            SCOPED_TRACE(row->name);
            std::string entry = document.entry(*row);
            EXPECT_NE(whole.find(entry), std::string::npos)
                << document.path << " has no entry " << entry;
        }
    }
}

// A redirect URL is judged by the loader: one the browser could not be sent
// to, or that could end the Location line, makes the list unusable.
TEST(ListSettingsTable, RedirectUrlsAreAbsoluteAndOnOneLine) {
    const std::pair<const char*, bool> kUrls[] = {
        {"https://www.example.jp/thanks.html", true},
        {"http://www.example.jp", true},
        {"HTTPS://www.example.jp/a?b=c#d", true},
        {"https://user@www.example.jp:8443/", true},
        {"https://[2001:db8::1]/done", true},
        {"https://www.example.jp/%E3%81%82", true},
        {"/thanks.html", false},
        {"//www.example.jp/thanks.html", false},
        {"www.example.jp/thanks.html", false},
        {"ftp://www.example.jp/", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https:///path", false},
        {"https://?q", false},
        {"https://user@/path", false},
        {"https://:443/", false},
        {"https://www.example.jp/a b", false},
        {"https://www.example.jp/\r\nSet-Cookie: a=1", false},
        {"https://www.example.jp/\xE3\x81\x82", false},
        {"", false},
    };
    const ListValueRow& row = ListSettings::Row(ListValue::RegOkUrl);
    for (const auto& [url, ok] : kUrls) {
        SCOPED_TRACE(url);
        EXPECT_EQ(IsRedirectUrl(url), ok);
        const SettingsValue stored{row.name, kSettingsTypeString, std::string(url) + '\0', 1};
        const ListValueReading reading = ListSettings::Read(row, &stored);
        EXPECT_EQ(reading.unusable, !ok) << reading.fault;
        EXPECT_EQ(reading.text, ok ? url : "");
    }
}

// A store value as the file writes it.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string Dword(uint32_t number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "dword:%08x", number);
    return digits;
}

// A value of each row that porchlight-check accepts without a fault.
std::string GoodValue(const ListValueRow& row, const std::string& pagePath) {
    if (row.type == ListValueType::Dword) {
        return Dword(row.defaultNumber);
    }
    switch (row.role) {
        case ListValueRole::Host:
            return Quoted("127.0.0.1");
        case ListValueRole::Address:
            return Quoted("list-ctl@example.jp");
        case ListValueRole::PagePath:
            return Quoted(pagePath);
        case ListValueRole::MailText:
            // Each text's default: the two command lines differ, as they must
            // when both actions go to one address.
            return Quoted(row.defaultText);
        case ListValueRole::Folder:
            return Quoted("/tmp");  // any account may create files there
        case ListValueRole::Origins:
            return Quoted("https://www.example.jp https://example.jp");
        case ListValueRole::TlsMode:
            return Quoted("none");
        case ListValueRole::File:
            return Quoted(pagePath);  // any file this account reads
        case ListValueRole::Password:
            // An empty password makes the store no secret that its modes
            // must keep.
            return Quoted("");
        case ListValueRole::Url:
            return Quoted("https://www.example.jp/thanks.html");
        case ListValueRole::Text:
        case ListValueRole::Port:
        case ListValueRole::Seconds:
        case ListValueRole::Flag:
        case ListValueRole::Count:
        case ListValueRole::Prefix:
        case ListValueRole::Secret:
            break;
    }
    return Quoted(std::string(row.minimum > 0 ? row.minimum : 1, 'a'));
}

// One planted fault: the list it is planted in, the value it changes, and
// the text that replaces the good value (empty: the value is left out).
struct Plant {
    std::string list;
    const ListValueRow* row;
    std::string data;
    std::string why;
};

std::vector<Plant> Plants() {
    std::vector<Plant> plants;
    int next = 0;
    auto add = [&](const ListValueRow* row, std::string data, std::string why) {
        plants.push_back({"p" + std::to_string(next++), row, std::move(data), std::move(why)});
    };
    for (const ListValueRow* row = ListSettings::Begin(); row != ListSettings::End(); ++row) {
        if (row->type == ListValueType::String) {
            add(row, Quoted(std::string(row->maximum + 1, 'a')), "one byte past the bound");
            add(row, Dword(1), "a dword for a string");
            if (row->minimum > 1) {
                add(row, Quoted(std::string(row->minimum - 1, 'a')), "one byte short");
            }
        } else {
            if (row->maximum < UINT32_MAX) {
                add(row, Dword(row->maximum + 1), "one past the largest");
            }
            if (row->minimum > 0) {
                add(row, Dword(row->minimum - 1), "one below the smallest");
            }
            add(row, Quoted("1"), "a string for a dword");
        }
        if (row->role == ListValueRole::Url) {
            add(row, Quoted("/thanks.html"), "a relative URL");
        }
        if (row->required) {
            add(row, "", "missing");
        }
    }
    return plants;
}

std::string Section(const std::string& list, const Plant* plant, const std::string& pagePath) {
    std::string text = std::string("[HKEY_LOCAL_MACHINE\\") + kListKeyPrefix + list + "]\n";
    for (const ListValueRow* row = ListSettings::Begin(); row != ListSettings::End(); ++row) {
        std::string data = GoodValue(*row, pagePath);
        if (plant != nullptr && plant->row == row) {
            data = plant->data;
        }
        if (!data.empty()) {
            text += Quoted(row->name) + "=" + data + "\n";
        }
    }
    return text + "\n";
}

// Runs porchlight-check on the store for one list; returns its output and
// sets *status to its exit status.
std::string RunCheck(const std::string& store, const std::string& list, int* status) {
    std::string command = std::string(PORCHLIGHT_CHECK_PROGRAM) + " --no-connect --registry '" +
                          store + "' '" + list + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) {
        output.append(block, got);
    }
    int raw = pclose(pipe);
    *status = (raw >= 0 && (raw & 0x7f) == 0) ? (raw >> 8) & 0xff : -1;
    return output;
}

TEST(ListSettingsChecker, ReportsEveryValueTheProgramWouldNotUse) {
    TempFolder folder;
    std::string page = folder.PathOf("page.html");
    WriteFile(page, "Content-type: text/html\n\n<html><body>ok</body></html>\n");

    std::vector<Plant> plants = Plants();
    std::string store = "REGEDIT4\n\n" + Section("good", nullptr, page);
    for (const Plant& plant : plants) {
        store += Section(plant.list, &plant, page);
    }
    std::string storePath = folder.PathOf("registry.reg");
    WriteFile(storePath, store);

    int status = 0;
    std::string output = RunCheck(storePath, "good", &status);
    EXPECT_EQ(status, 0) << output;

    for (const Plant& plant : plants) {
        SCOPED_TRACE(std::string(plant.row->name) + ": " + plant.why);
        output = RunCheck(storePath, plant.list, &status);
        EXPECT_EQ(status, 1) << output;
        std::string fault = "FAULT list " + plant.list + " " + plant.row->name + ":";
        EXPECT_NE(output.find(fault), std::string::npos) << output;
    }
}

// The program's side of the same plants: a string past its bound or of the
// wrong size never reaches the flow as that text.
TEST(ListSettingsChecker, TheProgramLoadsNoStringPastTheProbe) {
    TempFolder folder;
    std::string page = folder.PathOf("page.html");
    std::vector<Plant> plants = Plants();
    std::string store = "REGEDIT4\n\n";
    for (const Plant& plant : plants) {
        store += Section(plant.list, &plant, page);
    }
    std::string storePath = folder.PathOf("registry.reg");
    WriteFile(storePath, store);
    setenv("PORCHLIGHT_REGISTRY", storePath.c_str(), 1);

    for (const Plant& plant : plants) {
        bool pastProbe = plant.row->type == ListValueType::String && !plant.data.empty() &&
                         plant.data[0] == '"' &&
                         plant.data.size() - 2 >= static_cast<size_t>(ZRegistry::kStringAreaSize);
        if (!pastProbe) {
            continue;
        }
        SCOPED_TRACE(plant.row->name);
        std::string key = std::string(kListKeyPrefix) + plant.list;
        ZRegistry registry(kHkeyLocalMachine, key.c_str(), 0);
        char loaded[ZRegistry::kStringAreaSize] = "untouched";
        registry.LoadString(plant.row->name, loaded, static_cast<int32_t>(sizeof loaded));
        EXPECT_STREQ(loaded, "untouched");
        registry.Close();
    }
    unsetenv("PORCHLIGHT_REGISTRY");
}

// The program and porchlight-check read every value through one loader, so
// a planted value gets one verdict in both: the check names the very fault
// the loader found, and a value read strictly makes the program refuse the
// list, while one read as the registry reads it is tolerated (and still
// reported).
TEST(ListSettingsChecker, TheProgramAndTheCheckGiveOneVerdict) {
    TempFolder folder;
    std::string page = folder.PathOf("page.html");
    WriteFile(page, "Content-type: text/html\n\n<html><body>ok</body></html>\n");
    std::vector<Plant> plants = Plants();
    std::string store = "REGEDIT4\n\n";
    for (const Plant& plant : plants) {
        store += Section(plant.list, &plant, page);
    }
    std::string storePath = folder.PathOf("registry.reg");
    WriteFile(storePath, store);
    setenv("PORCHLIGHT_REGISTRY", storePath.c_str(), 1);

    for (const Plant& plant : plants) {
        SCOPED_TRACE(std::string(plant.row->name) + ": " + plant.why);
        std::string key = std::string(kListKeyPrefix) + plant.list;
        ZRegistry registry(kHkeyLocalMachine, key.c_str(), 0);
        ListValueReading reading = ListSettings::Load(registry, plant.row->id);
        registry.Close();
        int status = 0;
        std::string output = RunCheck(storePath, plant.list, &status);
        EXPECT_EQ(status, 1) << output;
        if (plant.data.empty()) {
            EXPECT_FALSE(reading.present);
            continue;  // missing: the check says so; the flow fails on the empty value
        }
        ASSERT_FALSE(reading.fault.empty());
        EXPECT_NE(
            output.find("FAULT list " + plant.list + " " + plant.row->name + ": " + reading.fault),
            std::string::npos)
            << output;
        if (!ListSettings::ReadsAsRegistry(plant.row->id)) {
            EXPECT_TRUE(reading.unusable);
            EXPECT_EQ(reading.text, plant.row->defaultText);
            EXPECT_EQ(reading.number, plant.row->defaultNumber);
        }
    }
    unsetenv("PORCHLIGHT_REGISTRY");
}

}  // namespace
