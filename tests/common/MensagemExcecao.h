// The message of the exception of class E that a call raises, or what happened instead ("outra
// exceção: ..." for another class, "nada lançado" when nothing was raised): one comparison shows
// both the class and the text.
#pragma once

#include <exception>
#include <string>

template <typename E, typename F>
std::string MensagemDaExcecao(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("outra exceção: ") + e.what();
  }
  return "nada lançado";
}
