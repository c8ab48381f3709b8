// Output of a run: a readable table, CSV or JSON.
#pragma once

#include <string>
#include <vector>

#include "model.h"

namespace fsapp {

enum class Format { table, csv, json };

// Every result row: column name, channel, angle, view, TB_V, TB_H, LWP, IWP, solver. With
// `exact`, CSV and JSON give TB_V, TB_H, LWP and IWP with 9 significant digits, which read back
// as the same float (else 4 decimals).
std::string format_results(const std::vector<Column>& columns, const std::vector<Row>& results,
                           Format format, bool exact = false);

// The default run's summary of one column: channel, TB_V, TB_H, solver; then the water paths.
std::string format_summary(const Column& column, const std::vector<Row>& results);

}  // namespace fsapp
