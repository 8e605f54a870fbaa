/*
 * Turns what a rank was started to do into named texts, brings all ranks' texts to rank 0 and
 * compares them there. render_start builds the texts; same_start_everywhere encodes them as one
 * byte string, gathers the lengths and then the bytes, and decodes one Start per rank in rank
 * order. differences_line looks at commands first and at settings once the commands agree, and an
 * empty line means agreement. Rank 0 prints any other line, and its verdict goes back to all
 * ranks, so every rank has to make the call.
 */
#include "mpi/same_start.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <variant>

#include "terminal/terminal_text.hpp"

namespace corvane::mpi {

namespace {

// Equal texts mean equal bits, so 0.0 and -0.0 count as different, while a NaN matches another
// with the same bits.
template <class Number>
std::string bits_of(Number value) {
    // Zeroed first because a float fills four of the eight bytes and the rest would otherwise be
    // indeterminate. On a little-endian machine 1.0f gives "1065353216".
    std::uint64_t bits = 0;
    static_assert(sizeof(Number) <= sizeof(bits));
    std::memcpy(&bits, &value, sizeof(Number));
    return std::to_string(bits);
}

// "none" can't be mistaken for a value, since a value's text is all digits.
template <class Number>
std::string bits_of(const std::optional<Number>& value) {
    return value ? bits_of(*value) : "none";
}

// --background by its choice, a colour by its bits.
std::string background_setting(const LightingChanges& lighting) {
    const Vec3 c = lighting.background_colour;
    switch (lighting.background) {
    case BackgroundChoice::scene: return "none";
    case BackgroundChoice::sky: return "sky";
    case BackgroundChoice::black: return "black";
    case BackgroundChoice::colour: return bits_of(c.x) + "," + bits_of(c.y) + "," + bits_of(c.z);
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "?";
}

// Travels as NUL-separated fields: no argument can hold a NUL.
std::string encode(const Start& start) {
    std::string bytes = start.command + '\0';
    for (const auto& [name, value] : start.settings) bytes += name + '\0' + value + '\0';
    return bytes;
}

// Undoes encode: "render", "--width" and "640", each ended by a NUL, become the command and one
// pair. The command is the first field even when it is empty.
Start decode(const std::string& bytes) {
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < bytes.size();) {
        // find gives npos when no NUL is left; the minimum then ends the last field at the end of
        // the bytes.
        const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
        fields.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    Start start;
    if (!fields.empty()) start.command = fields[0];
    // Names sit at odd indices with their values after them. The bound i + 1 drops a name that has
    // no value.
    for (std::size_t i = 1; i + 1 < fields.size(); i += 2) start.settings.emplace_back(fields[i], fields[i + 1]);
    return start;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// "rank 1", "ranks 1 and 3", "ranks 1 to 63": runs of three or more as a
// range, and a long list cut short, since a job may have thousands.
std::string ranks_text(const std::vector<int>& ranks) {
    // Counts listed items, not ranks: a whole range uses up one of the five.
    constexpr std::size_t kShown = 5;
    std::vector<std::string> items;
    std::size_t hidden = 0;
    for (std::size_t i = 0; i < ranks.size();) {
        // One past the run of consecutive ranks that starts at i; this relies on ascending order.
        std::size_t end = i + 1;
        while (end < ranks.size() && ranks[end] == ranks[end - 1] + 1) ++end;
        const bool range = end - i >= 3;
        // A run of two is taken one rank at a time, so 1, 2 reads "1 and 2" instead of "1 to 2".
        const std::size_t taken = range ? end - i : 1;
        if (items.size() < kShown) {
            items.push_back(range ? std::to_string(ranks[i]) + " to " + std::to_string(ranks[end - 1])
                                  : std::to_string(ranks[i]));
        } else {
            // Ranks are counted here, so a hidden range adds its full length: 1, 3, 5, 7, 9, 11,
            // 13 ends in "9 and 2 others".
            hidden += taken;
        }
        i += taken;
    }
    if (hidden > 0) items.push_back(cli::count_of(hidden, "other", "others"));
    return (ranks.size() == 1 ? "rank " : "ranks ") + listed(items);
}

// Groups of keys by the same ranks, in order of first appearance.
struct Group {
    std::vector<std::string> keys;
    std::vector<int> ranks;
};

// Settings that differ on exactly the same ranks share one clause of the message, so a rank list
// isn't repeated for each of them.
void add_to_groups(std::vector<Group>& groups, const std::string& key, const std::vector<int>& ranks) {
    const auto same_ranks = [&ranks](const Group& g) { return g.ranks == ranks; };
    const auto it = std::find_if(groups.begin(), groups.end(), same_ranks);
    if (it != groups.end()) it->keys.push_back(key);
    else groups.push_back({{key}, ranks});
}

// The pointer refers into `start` and lasts no longer than its settings stay unchanged; null means
// the name is absent.
const std::string* value_of(const Start& start, const std::string& name) {
    for (const auto& [n, value] : start.settings) {
        if (n == name) return &value;
    }
    return nullptr;
}

// Rank 0's names, then any only another rank has (another build of the tool).
std::vector<std::string> all_names(const std::vector<Start>& starts) {
    std::vector<std::string> names;
    for (const Start& start : starts) {
        for (const auto& setting : start.settings) {
            if (std::find(names.begin(), names.end(), setting.first) == names.end()) names.push_back(setting.first);
        }
    }
    return names;
}

constexpr const char* kAdvice = "; start every rank with the same command line";

// Groups ranks by command, rank 0 included, because no single command is taken as the right one.
// With "render" on ranks 0 and 2 and "--version" on rank 1, the line has two parts, in order of
// first appearance.
std::string different_commands(const std::vector<Start>& starts) {
    std::vector<std::string> commands;
    for (const Start& start : starts) {
        if (std::find(commands.begin(), commands.end(), start.command) == commands.end()) {
            commands.push_back(start.command);
        }
    }
    std::vector<std::string> parts;
    for (const std::string& command : commands) {
        std::vector<int> ranks;
        for (std::size_t r = 0; r < starts.size(); ++r) {
            if (starts[r].command == command) ranks.push_back(static_cast<int>(r));
        }
        parts.push_back(cli::quote(command) + " on " + ranks_text(ranks));
    }
    return "corvane-mpi: the ranks were started with different commands: " + listed(parts) + kAdvice;
}

// Compares each rank with rank 0 alone. If ranks 1 and 3 have another width and height, the clause
// reads "--width and --height differ on ranks 1 and 3".
std::string different_settings(const std::vector<Start>& starts) {
    std::vector<Group> groups;
    for (const std::string& name : all_names(starts)) {
        const std::string* reference = value_of(starts[0], name);
        std::vector<int> ranks;
        for (std::size_t r = 1; r < starts.size(); ++r) {
            const std::string* value = value_of(starts[r], name);
            // The null tests come before the dereferences; a setting that only one side has counts
            // as a difference.
            if (value == nullptr || reference == nullptr || *value != *reference) ranks.push_back(static_cast<int>(r));
        }
        if (!ranks.empty()) add_to_groups(groups, name, ranks);
    }
    // The empty text is the sign of agreement that same_start_everywhere tests for.
    if (groups.empty()) return "";
    std::string text = "corvane-mpi " + starts[0].command + ": the ranks were started with different settings: ";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Group& g = groups[i];
        text += (i > 0 ? "; " : "") + listed(g.keys) + (g.keys.size() == 1 ? " differs on " : " differ on ") +
                ranks_text(g.ranks);
    }
    return text + kAdvice;
}

}  // namespace

// Names and values are compared as plain text later, so a new setting needs an entry here and no
// change to the comparison.
Start render_start(const cli::RenderOptions& o) {
    // Named one by one so that a new member of RenderOptions stops the build
    // here until it is compared or said to be each rank's own.
    [[maybe_unused]] const auto& [scene, width, height, passes, passes_given, yaw, pitch, camera, seed, threads,
                                  time_budget, noise_target, output, output_given, format, aovs, denoise, display,
                                  quiet, checkpoint, checkpoint_every, lighting] = o;
    // Each rank's own: its workers (--threads is per rank) and --quiet (only
    // rank 0 shows anything). passes_given and output_given are already
    // folded into passes and output by finishing the options.
    Start start{"render",
            {{"--scene", scene},
             {"--width", std::to_string(width)},
             {"--height", std::to_string(height)},
             {"--yaw", bits_of(yaw)},
             {"--pitch", bits_of(pitch)},
             {"--seed", std::to_string(seed)},
             {"--passes", std::to_string(passes)},
             {"--time", bits_of(time_budget)},
             {"--noise-target", bits_of(noise_target)},
             {"--output", output},
             {"--format", format ? cli::format_name(*format) : "none"},
             {"--aovs", aovs ? "on" : "off"},
             {"--denoise", denoise ? "on" : "off"},
             {"--exposure", bits_of(display.exposure)},
             {"--view", display.view == ViewTransform::filmic ? "filmic" : "standard"},
             {"--checkpoint", checkpoint},
             {"--checkpoint-every", bits_of(checkpoint_every)},
             {"--env", lighting.environment},
             {"--env-intensity", bits_of(lighting.environment_intensity)},
             {"--env-rotation", bits_of(lighting.environment_rotation)},
             {"--background", background_setting(lighting)},
             {"--ground", lighting.ground ? "on" : "off"}}};
    // Their canonical texts read back as the same floats: equal texts, equal bits.
    const std::vector<std::string> camera_options = camera_arguments(camera);
    // Options and their values alternate in the list, hence the step of two.
    for (std::size_t i = 0; i + 1 < camera_options.size(); i += 2) {
        start.settings.emplace_back(camera_options[i], camera_options[i + 1]);
    }
    return start;
}

// Settings are compared only under one common command, since different commands may carry
// different sets of names.
std::string differences_line(const std::vector<Start>& starts) {
    const auto same_command = [&starts](const Start& s) { return s.command == starts[0].command; };
    if (!std::all_of(starts.begin(), starts.end(), same_command)) return different_commands(starts);
    return different_settings(starts);
}

bool same_start_everywhere(const Job& job, const Start& mine) {
    const std::string bytes = encode(mine);
    const int length = static_cast<int>(bytes.size());
    // MPI_Gather fills the receive buffer on the root alone, so the other ranks leave it empty.
    std::vector<int> lengths(job.leader() ? job.size : 0);
    MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, job.comm);

    std::vector<int> offsets(lengths.size());
    std::string all;
    if (job.leader()) {
        // Each offset is the sum of the lengths before it: 10, 12 and 9 give offsets 0, 10 and 22,
        // and 31 bytes in all.
        for (std::size_t r = 0; r < lengths.size(); ++r) {
            offsets[r] = static_cast<int>(all.size());
            all.resize(all.size() + static_cast<std::size_t>(lengths[r]));
        }
    }
    // Needs the lengths gathered above, because the root must know how much each rank sends.
    MPI_Gatherv(bytes.data(), length, MPI_CHAR, all.data(), lengths.data(), offsets.data(), MPI_CHAR, 0, job.comm);

    int same = 1;
    if (job.leader()) {
        std::vector<Start> starts;
        for (std::size_t r = 0; r < lengths.size(); ++r) {
            const auto first = static_cast<std::size_t>(offsets[r]);
            // Cut by length, since the NULs separate fields and don't show where one rank's bytes
            // end.
            starts.push_back(decode(all.substr(first, static_cast<std::size_t>(lengths[r]))));
        }
        const std::string line = differences_line(starts);
        if (!line.empty()) {
            std::fprintf(stderr, "%s\n", cli::printable(line).c_str());
            same = 0;
        }
    }
    // Ranks other than 0 have compared nothing: they pass in 1 and go by rank 0's verdict.
    // Returning early on rank 0 would leave them waiting here.
    return from_leader(job, same) == 1;
}

}  // namespace corvane::mpi
