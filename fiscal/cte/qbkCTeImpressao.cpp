// TqbkCTe: the DACTE's print, export and template edit through the DACTE print object, and the
// correction letter's through the events object, on a parameter text built from the DACTE
// settings and adapted to the manual version of the XML printed.
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeCaminhos.h"
#include "fiscal/cte/qbkCTeDacte.h"
#include "fiscal/cte/qbkCTeException.h"

namespace fb::cte {
using caminho::ArquivoExistente;

namespace {

// A value on one line: a line break in it would start another parameter.
std::string umaLinha(const std::string& valor) {
  std::string v = valor;
  // One break character gives one space, so a "\r\n" pair becomes two spaces and the length stays
  // the same.
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  return v;
}

}  // namespace

// Created on the first request and kept in dacte_, so the version that the adjusting methods set
// is on the very object that later prints, exports or edits.
TqbkCTeDacte& TqbkCTe::Dacte() {
  if (!dacte_) dacte_ = std::make_unique<TqbkCTeDacte>(GetKarstX(), GetKarstUtils());
  return *dacte_;
}

// ---- the parameter list -------------------------------------------------------------------------

void TqbkCTe::DefinirParametroImpressao(const std::string& nome, const std::string& valor) {
  // Works on a copy of the lines and then refills the list. An empty valor removes the parameter,
  // a known name is replaced at its place, a new one goes to the end; so a name set here twice
  // keeps one line.
  std::vector<std::string> linhas = parametrosImpressao_.Strings();
  const int i = parametrosImpressao_.IndexOfName(nome);
  if (valor.empty()) {
    if (i >= 0) linhas.erase(linhas.begin() + i);
  } else if (i >= 0) {
    linhas[static_cast<std::size_t>(i)] = nome + "=" + umaLinha(valor);
  } else {
    linhas.push_back(nome + "=" + umaLinha(valor));
  }
  parametrosImpressao_.Clear();
  for (const auto& l : linhas) parametrosImpressao_.Add(l);
}

void TqbkCTe::PrepararParametrosImpressao() {
  auto& d = DacteSettings();
  auto& p = parametrosImpressao_;
  // Each operation starts from this empty list, so Impressora or SalvarComo of an earlier call
  // cannot reach the next one. Callers must therefore set their own parameters after this method,
  // not before.
  p.Clear();
  auto linha = [&p](const char* chave, const std::string& valor) { p.Add(std::string(chave) + "=" + umaLinha(valor)); };
  linha("QtdeCopias", std::to_string(d.QtdeCopias));
  linha("ModeloRetrato", d.ResolverCaminhoModelo("modelo Retrato", d.ModeloRetrato));
  linha("ModeloPaisagem", d.ResolverCaminhoModelo("modelo Paisagem", d.ModeloPaisagem));
  linha("LogotipoEmitente", d.ResolverCaminhoModelo("logotipo emitente", d.LogotipoEmitente));
  linha("FraseContingencia", d.FraseContingencia);
  linha("FraseHomologacao", d.FraseHomologacao);
  linha("VersaoManual", TqbkCTEUtils::VersaoToStr(VersaoManual()));
  linha("MappingFileName", ObterDiretorioEsquemasVersao() + MappingFileName());
  linha("MappingFileNameCCe", MappingFileNameCCe());
  linha("LineDelimiter", d.LineDelimiter);
  // A bare name (the default "modeloCCe.rtm") means the file of the correction letter's folder;
  // a name found nowhere stays as it is, for the letter's own check.
  std::string cce = d.ModeloRTMCCe;
  if (!cce.empty()) {
    try {
      cce = d.ResolverCaminhoModelo("ModeloRTMCCe", cce);
    } catch (const EqbkCTeException&) {
    }
  }
  linha("ModeloRTMCCe", cce);

  // Settings left empty fall back to the standard template names. Unlike the letter's lookup
  // above, these lookups stand in no try here, so an exception from them ends the operation.
  if (p.Values("ModeloRetrato").empty())
    DefinirParametroImpressao("ModeloRetrato", d.ResolverCaminhoModelo("modelo Retrato", "Retrato.rtm"));
  if (p.Values("ModeloPaisagem").empty())
    DefinirParametroImpressao("ModeloPaisagem", d.ResolverCaminhoModelo("modelo Paisagem", "Paisagem.rtm"));
  if (p.Values("ModeloRTMCCe").empty())
    DefinirParametroImpressao("ModeloRTMCCe", d.ResolverCaminhoModelo("ModeloRTMCCe", "modeloCCe.rtm"));
}

void TqbkCTe::DefinirExportacao(const std::string& arquivo, int formato) {
  // Format 1 leaves the FormatoExportacao member unchanged; the parameter written below carries
  // this call's format in each case, 1 included.
  if (formato != 1) FormatoExportacao = formato;
  if (!arquivo.empty()) DefinirParametroImpressao("SalvarComo", arquivo);
  DefinirParametroImpressao("FormatoExportacao", std::to_string(formato));
}

// ---- the manual version ---------------------------------------------------------------------------

bool TqbkCTe::ModeloProprio(const std::string& chave) {
  auto& u = GetKarstUtils();
  const std::string modelo = u.NormalizarCaminho(parametrosImpressao_.Values(chave));
  const std::string pasta = DiretorioTemplates();
  const std::string normalizada = u.NormalizarCaminho(pasta);
  // Own means that the path contains the template folder neither as configured nor normalised,
  // wherever in the path it stands. An empty normalised folder is left out because find would
  // report it at position 0 of any path.
  return modelo.find(pasta) == std::string::npos && (normalizada.empty() || modelo.find(normalizada) == std::string::npos);
}

void TqbkCTe::TrocarVersaoImpressao(const std::string& xml, TVersaoManualCTe versao, bool cce) {
  // One own template, in either orientation, keeps the parameters as they are: the XML's version
  // is then only checked, and the print object's version is not set here.
  if (ModeloProprio("ModeloRetrato") || ModeloProprio("ModeloPaisagem")) {
    ValidarVersaoXML(xml);
    return;
  }
  const std::string t = TqbkCTEUtils::VersaoToStr(versao);
  // With t as "1.04" these lead to "1.04/MappingCTe.txt" under the schema folder and
  // "1.04/DACTE/Retrato.rtm" under the template folder. Both folders must already end in a
  // separator.
  const std::string esquemas = DiretorioEsquemas() + t + "/", modelos = DiretorioTemplates() + t + "/DACTE/";
  DefinirParametroImpressao("MappingFileName", esquemas + "MappingCTe.txt");
  DefinirParametroImpressao("MappingFileNameCCe", esquemas + "MappingCCeCTe.txt");
  DefinirParametroImpressao("versaomanual", t);
  DefinirParametroImpressao("ModeloRetrato", modelos + "Retrato.rtm");
  DefinirParametroImpressao("ModeloPaisagem", modelos + "Paisagem.rtm");
  if (cce) DefinirParametroImpressao("ModeloRTMCCe", DiretorioTemplates() + "cce/impressao/modeloCCe.rtm");
  Dacte().SetVersaoManual(versao);
}

void TqbkCTe::AjustarParametrosVersaoDacte(const std::string& xml) {
  const TVersaoManualCTe v = ObterVersaoXML(xml), manual = VersaoManual();
  // Five cases act; any other pair of versions leaves the prepared parameters and the print
  // object's version untouched.
  if (v == manual) {
    Dacte().SetVersaoManual(manual);
  } else if (v == vm103) {
    // Here just the portrait template decides and is exchanged; ModeloPaisagem keeps its prepared
    // value.
    if (ModeloProprio("ModeloRetrato")) {
      ValidarVersaoXML(xml);
      return;
    }
    DefinirParametroImpressao("MappingFileName", DiretorioEsquemas() + "1.03/MappingCTe.txt");
    DefinirParametroImpressao("versaomanual", "1.03");
    DefinirParametroImpressao("ModeloRetrato", DiretorioTemplates() + "1.03/DACTE/Retrato.rtm");
    Dacte().SetVersaoManual(vm103);
  } else if (v == vm104) {
    TrocarVersaoImpressao(xml, vm104, false);
  } else if (v == vm200 && manual == vm200a) {
    // An XML read as 2.00 under manual 2.00a takes the 2.00a files, the manual's and not the
    // XML's; the 3.00 case below works alike.
    TrocarVersaoImpressao(xml, vm200a, false);
  } else if (v == vm300 && manual == vm300a) {
    TrocarVersaoImpressao(xml, vm300a, false);
  }
}

void TqbkCTe::AjustarParametrosVersaoCCe(const std::string& xml) {
  const TVersaoManualCTe v = ObterVersaoXML(xml), manual = VersaoManual();
  if (v == vm104) {
    TrocarVersaoImpressao(xml, vm104, true);
  } else if (v == vm200 && (manual == vm200 || manual == vm200a)) {
    // Passing manual covers both pairs: 2.00 uses the 2.00 files and 2.00a its own. Unlike the
    // DACTE, equal versions also go through TrocarVersaoImpressao, which sets the letter's
    // template too.
    TrocarVersaoImpressao(xml, manual, true);
  } else if (v == vm300 && (manual == vm300 || manual == vm300a)) {
    TrocarVersaoImpressao(xml, manual, true);
  }
}

// ---- the operations -------------------------------------------------------------------------------

template <typename F>
void TqbkCTe::ExecutarImpressao(bool cce, F&& f) {
  // The version exception must be caught first, as the general handler would turn it into another
  // class. Anything else derived from std::exception comes out as the class that cce picks, with
  // its message kept and DiretorioLogErro as the log folder.
  try {
    f();
  } catch (const EqbkCTeVersaoManualException&) {
    throw;
  } catch (const std::exception& e) {
    if (cce) throw EqbkCTeCCeException(e.what(), DiretorioLogErro());
    throw EqbkCTeException(e.what(), DiretorioLogErro());
  }
}

void TqbkCTe::PrepararDacte(const std::string& xml, const std::string& modelo) {
  const std::string texto = GetKarstUtils().LerXml(xml);
  AjustarParametrosVersaoDacte(texto);
  // Applied after the version step, so an existing file given by the caller wins over the
  // version's templates, for both orientations; a file not found leaves those in force.
  if (const std::string arquivo = ArquivoExistente(TqbkCTEUtils::ObterCaminhoAbsoluto(modelo)); !arquivo.empty()) {
    DefinirParametroImpressao("ModeloRetrato", arquivo);
    DefinirParametroImpressao("ModeloPaisagem", arquivo);
  }
  auto& dacte = Dacte();
  // Printer and target come from this call's parameters only, never from an earlier call.
  auto& ps = GetKarstX().PrintSettings();
  ps.Impressora.clear();
  ps.ArquivoDestino.clear();
  // The text is taken last, with the version, template and printer changes already in it.
  dacte.DefinirParametros(parametrosImpressao_.Text());
  dacte.DefinirXML(texto);
}

void TqbkCTe::PrepararCCe(const std::string& xml, const std::string& modelo) {
  const std::string texto = GetKarstUtils().LerXml(xml);
  AjustarParametrosVersaoCCe(texto);
  // The caller's template again comes after the version step, which may have set ModeloRTMCCe
  // itself.
  if (const std::string arquivo = ArquivoExistente(TqbkCTEUtils::ObterCaminhoAbsoluto(modelo)); !arquivo.empty())
    DefinirParametroImpressao("ModeloRTMCCe", arquivo);
  ObterEventos().DefinirImpressaoCCe(parametrosImpressao_.Text(), texto);
}

void TqbkCTe::ImprimirDACTE(const std::string& xml, const std::string& modelo, const std::string& impressora) {
  ExecutarImpressao(false, [&] {
    PrepararParametrosImpressao();
    // Must follow PrepararParametrosImpressao, which clears the list; an empty impressora leaves
    // no such line.
    DefinirParametroImpressao("Impressora", impressora);
    PrepararDacte(xml, modelo);
    Dacte().Imprimir();
  });
}

void TqbkCTe::ExportarDACTEParaPDF(const std::string& xml, const std::string& modelo, const std::string& arquivo,
                                   int formato) {
  ExecutarImpressao(false, [&] {
    PrepararParametrosImpressao();
    DefinirExportacao(arquivo, formato);
    PrepararDacte(xml, modelo);
    Dacte().Exportar();
  });
}

void TqbkCTe::EditarModeloDACTE(const std::string& xml, const std::string& modelo) {
  ExecutarImpressao(false, [&] {
    PrepararParametrosImpressao();
    PrepararDacte(xml, modelo);
    Dacte().Editar();
  });
}

void TqbkCTe::ImprimirCCe(const std::string& xml, const std::string& modelo, const std::string& impressora) {
  ExecutarImpressao(true, [&] {
    PrepararParametrosImpressao();
    DefinirParametroImpressao("Impressora", impressora);
    PrepararCCe(xml, modelo);
    ObterEventos().ImprimirCCe();
  });
}

void TqbkCTe::VisualizarCCe(const std::string& xml, const std::string& modelo) {
  ExecutarImpressao(true, [&] {
    PrepararParametrosImpressao();
    PrepararCCe(xml, modelo);
    ObterEventos().VisualizarCCe();
  });
}

void TqbkCTe::ExportarCCe(const std::string& xml, const std::string& modelo, const std::string& arquivo, int formato) {
  ExecutarImpressao(false, [&] {
    PrepararParametrosImpressao();
    DefinirExportacao(arquivo, formato);
    PrepararCCe(xml, modelo);
    ObterEventos().ExportarCCe();
  });
}

void TqbkCTe::EditarModeloCCe(const std::string& xml, const std::string& modelo) {
  ExecutarImpressao(true, [&] {
    PrepararParametrosImpressao();
    PrepararCCe(xml, modelo);
    ObterEventos().EditarModeloCCe();
  });
}

}  // namespace fb::cte
