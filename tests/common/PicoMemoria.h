// How far the process's resident memory rises while a step runs: the kernel's high-water mark
// (VmHWM), started again from what is resident now, read once the step ended.
#pragma once

#include <fstream>
#include <functional>
#include <string>

namespace testmemoria {

// A figure of /proc/self/status in KB; -1 when it cannot be read.
inline long statusKb(const std::string& nome) {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind(nome + ":", 0) == 0) return std::stol(linha.substr(nome.size() + 1));
  return -1;
}

// The rise over the resident memory before `passo`, in KB.
inline long picoKb(const std::function<void()>& passo) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const long antes = statusKb("VmRSS");
  passo();
  return statusKb("VmHWM") - antes;
}

}  // namespace testmemoria
