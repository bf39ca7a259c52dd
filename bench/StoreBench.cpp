// What one request costs in the settings store: read the store file, open
// one list's key and read every value of the list settings the way the
// request flow does (ListSettings::LoadAll over the open key). The store is generated: N
// lists of about 400 bytes each, as an administrator's file of that many
// lists would hold; the request asks for the last list, the one the file
// names last. A second row reads the whole store, as porchlight-check does.
//
//   porchlight-bench-store [benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/ListSettings.h"
#include "settings/SettingsStore.h"
#include "settings/ZRegistry.h"

namespace {

// Bytes of the string areas of the request flow.

std::string Quoted(ListValue id, const std::string& text) {
    return "\"" + std::string(ListSettings::Name(id)) + "\"=\"" + text + "\"\r\n";
}

// One list as an administrator writes it (CR LF, as the export format does):
// the values a list needs; the optional ones are left to their defaults.
std::string ListSection(int number) {
    const std::string n = std::to_string(number);
    const std::string pages = "/srv/porchlight/lists/" + n + "/pages/";
    return "[HKEY_LOCAL_MACHINE\\" + std::string(kListKeyPrefix) + n + "]\r\n" +
           Quoted(ListValue::SmtpAddress, "mail" + n + ".lists.example.jp") + "\"" +
           ListSettings::Name(ListValue::SmtpPort) + "\"=dword:00000019\r\n" +
           Quoted(ListValue::MailingListAddress, "list-" + n + "-ctl@lists.example.jp") +
           Quoted(ListValue::RegOkFile, pages + "regok.html") +
           Quoted(ListValue::RegNgFile, pages + "regng.html") +
           Quoted(ListValue::DelOkFile, pages + "delok.html") +
           Quoted(ListValue::DelNgFile, pages + "delng.html") + "\r\n";
}

// A store of `lists` lists in a file of its own, written once per size and
// removed when the program ends.
class GeneratedStore {
  public:
    explicit GeneratedStore(int lists) {
        path = (std::filesystem::temp_directory_path() /
                ("porchlight-bench-store-" + std::to_string(lists) + "-" +
                 std::to_string(std::rand()) + ".reg"))
                   .string();
        std::string bytes = "REGEDIT4\r\n\r\n";
        for (int number = 1; number <= lists; ++number) {
            bytes += ListSection(number);
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + path);
        }
        size = bytes.size();
    }
    ~GeneratedStore() { std::remove(path.c_str()); }
    GeneratedStore(const GeneratedStore&) = delete;
    GeneratedStore& operator=(const GeneratedStore&) = delete;

    std::string path;
    std::size_t size = 0;
};

const GeneratedStore& StoreOf(int lists) {
    static std::map<int, GeneratedStore> stores;
    auto found = stores.find(lists);
    if (found == stores.end()) {
        found = stores.try_emplace(lists, lists).first;
    }
    return found->second;
}

void BM_StoreRequest(benchmark::State& state) {
    const int lists = static_cast<int>(state.range(0));
    const GeneratedStore& store = StoreOf(lists);
    setenv(kSettingsStoreVariable, store.path.c_str(), 1);
    const std::string keyPath = std::string(kListKeyPrefix) + std::to_string(lists);
    // Every value of the table, read by the loader the request flow uses.
    std::vector<ListValueReading> readings(static_cast<std::size_t>(ListValue::Count));
    std::string unusable;
    for (auto _ : state) {
        ZRegistry registry(kHkeyLocalMachine, keyPath.c_str(), 0);
        ListSettings::LoadAll(registry, readings.data(), &unusable);
        registry.Close();
        benchmark::DoNotOptimize(readings.data());
        benchmark::ClobberMemory();
    }
    unsetenv(kSettingsStoreVariable);
    if (ListSettings::Reading(readings.data(), ListValue::SmtpPort).number != 25 ||
        ListSettings::Reading(readings.data(), ListValue::MailingListAddress).text.find("-ctl@") ==
            std::string::npos) {
        state.SkipWithError("the request did not read the list's values");
    }
    state.counters["store_bytes"] = static_cast<double>(store.size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(store.size));
}

// The whole store read into keys, as porchlight-check reads it, and every
// list's key found once.
void BM_StoreLoadWhole(benchmark::State& state) {
    const int lists = static_cast<int>(state.range(0));
    const GeneratedStore& store = StoreOf(lists);
    std::size_t found = 0;
    for (auto _ : state) {
        SettingsStore loaded = SettingsStore::Load(store.path);
        found = 0;
        for (const std::string& list :
             loaded.Subkeys(SettingsRoot::LocalMachine, "SOFTWARE\\Marrowbay\\Porchlight")) {
            found += loaded.FindValue(SettingsRoot::LocalMachine, kListKeyPrefix + list,
                                      ListSettings::Name(ListValue::SmtpPort)) != nullptr;
        }
        benchmark::DoNotOptimize(found);
    }
    if (found != static_cast<std::size_t>(lists)) {
        state.SkipWithError("the store did not hold every list");
    }
    state.counters["store_bytes"] = static_cast<double>(store.size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(store.size));
}

// 2,000 and 20,000 lists: a cost that grows ten times with the file is
// linear, one that grows a hundred times is not.
BENCHMARK(BM_StoreRequest)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoadWhole)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
