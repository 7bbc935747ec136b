#pragma once

// How long a test waits for an event of the robot (a line of its output, its end, the answer to a
// request, a request reaching its listener): long enough for a loaded machine of two cores. A
// wait ends at its event, so the bound costs time only when the event never comes.
inline constexpr int kEsperaCargaMs = 120000;
