// The robot's calls of the NFS-e component pass no Extras (the ERP's rows have no place for
// them). A provider that requires an Extras item then fails: the failure is told with the items it
// names that went without a value, and that the robot does not pass them, so that the user knows
// the city cannot be reached through the robot as it is rather than looking for a wrong setting.
#pragma once

#include "fiscal/engine/qbkNFSeUtils.h"
#include "robot/ERobo.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <string>
#include <vector>

namespace robo {

// What is added to a failure that names the Extras items (or the whole "Extras" parameter) a
// provider asked for and the robot did not give.
inline QString NotaExtrasNaoPassados(const std::vector<std::string>& aNomes) {
  QStringList itens;
  for (const std::string& n : aNomes)
    if (QString::fromStdString(n).compare("Extras", Qt::CaseInsensitive) != 0)
      itens << "\"" + QString::fromStdString(n) + "\"";
  QString falta;
  if (itens.isEmpty()) falta = "parâmetro \"Extras\" não informado";
  else if (itens.size() == 1) falta = "parâmetro extra " + itens.front() + " não informado";
  else falta = "parâmetros extras " + QStringList(itens.mid(0, itens.size() - 1)).join(", ") + " e " + itens.back() + " não informados";
  return " - " + falta + ": o robô não passa parâmetros extras (Extras) ao provedor da cidade";
}

// Runs a call of the NFS-e component made with empty Extras. A failure whose message names an
// Extras item the call read without a value is raised again as ERobo with NotaExtrasNaoPassados
// after the message; any other failure goes on as it was.
template <class F>
auto ChamadaSemExtras(F&& aChamada) -> decltype(aChamada()) {
  fb::engine::ExtrasNaoInformados ausentes;
  try {
    return aChamada();
  } catch (const std::exception& e) {
    const std::vector<std::string> nomes = ausentes.NomeadosEm(e.what());
    if (nomes.empty()) throw;
    throw ERobo(QString::fromUtf8(e.what()) + NotaExtrasNaoPassados(nomes));
  }
}

}  // namespace robo
