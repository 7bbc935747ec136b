// The IBGE codes of the 27 federative units, as the fiscal layouts take them in cUF and cOrgao,
// listed by region as the IBGE lists them (North, Northeast, Southeast, South, Centre-West), not in
// the order of any table under test. The national environment (91) is no state: each test adds it
// where its table holds it.
#pragma once

#include <array>

namespace codigosuf {

struct UF {
  const char* sigla;
  const char* codigo;
};

inline constexpr std::array<UF, 27> kEstados{{
    {"RO", "11"}, {"AC", "12"}, {"AM", "13"}, {"RR", "14"}, {"PA", "15"}, {"AP", "16"}, {"TO", "17"},
    {"MA", "21"}, {"PI", "22"}, {"CE", "23"}, {"RN", "24"}, {"PB", "25"}, {"PE", "26"}, {"AL", "27"},
    {"SE", "28"}, {"BA", "29"}, {"MG", "31"}, {"ES", "32"}, {"RJ", "33"}, {"SP", "35"}, {"PR", "41"},
    {"SC", "42"}, {"RS", "43"}, {"MS", "50"}, {"MT", "51"}, {"GO", "52"}, {"DF", "53"},
}};

}  // namespace codigosuf
