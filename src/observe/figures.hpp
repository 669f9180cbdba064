#pragma once
// The node's figures for the sysop's monitoring: the node's file in Prometheus' text format
// (read by node_exporter's textfile collector) to which each run adds its counts. The file is the
// only store: a node reads its own file back, adds, and renames the new one over it, all under a
// lock, so counters grow across visits and restarts.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "shell/run_figures.hpp"

namespace vel {

// velmarro_node3.prom
std::string metrics_file_name(int node);

// Adds the run to the node's file in dir and writes it anew. Empty when it worked, else the reason.
// Another run of the node that holds the file is waited for, by `clock`, for up to two seconds.
std::string add_to_metrics_file(const std::string& dir, int node, const RunFigures& run,
                                Clock& clock = system_clock());

// Every series of a metrics file (the name with its labels) and its value.
using MetricSeries = std::map<std::string, double>;
MetricSeries read_metric_series(std::string_view text);
// The whole file for these series, with each family's HELP and TYPE.
std::string metrics_text(const MetricSeries& series);
// The series one run adds.
MetricSeries series_of(const RunFigures& run);

}  // namespace vel
