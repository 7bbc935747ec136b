/*
 * Sets up the state an event object starts with and supplies the text steps around signing: the
 * event Id, and the clean-up of the signed XML, where NormalizarXMLAssinado runs AjustarAssinatura
 * before its own removals.
 */
#include "fiscal/cte/qbkCTeEventosBase.h"

#include "common/Text.h"
#include "fiscal/cte/qbkCTeCaminhos.h"
#include "fiscal/cte/qbkCTeXMLUtils.h"

namespace fb::cte {

TqbkEventos::TqbkEventos() {
  // During construction this virtual call runs this class's version, even when a derived class
  // overrides it.
  PreencherLocalList();
  versaoManual_ = vm300;
}

TqbkEventos::~TqbkEventos() = default;

void TqbkEventos::PreencherLocalList() {
  LocalList().Clear();
  for (const char* par : kCodigosUF) LocalList().Add(par);
}

void TqbkEventos::SetDiretorioXmlTomadorServico(const std::string& v) {
  // An empty value skips ResolverPasta, yet CriarPasta is still called with the empty text.
  diretorioXmlTomadorServico_ = v.empty() ? std::string() : ResolverPasta(v, {});
  CriarPasta(diretorioXmlTomadorServico_);
}

namespace {

// The content of every element `nome` with its pairs of blanks removed (repeatedly).
std::string semBrancosDuplos(std::string xml, const std::string& nome) {
  std::size_t de = 0;
  for (;;) {
    // Matched without ">" so that a tag with attributes is found too.
    const auto a = xml.find("<" + nome, de);
    if (a == std::string::npos) break;
    const auto inicio = xml.find('>', a);
    if (inicio == std::string::npos) break;
    const auto fim = xml.find("</" + nome + ">", inicio);
    if (fim == std::string::npos) break;
    std::string conteudo = xml.substr(inicio + 1, fim - inicio - 1);
    // Blanks go in twos: a run of four vanishes, a run of three leaves one.
    for (auto p = conteudo.find("  "); p != std::string::npos; p = conteudo.find("  ")) conteudo.erase(p, 2);
    xml.replace(inicio + 1, fim - inicio - 1, conteudo);
    // Resumes after the shortened content, so the loop moves forward.
    de = inicio + 1 + conteudo.size();
  }
  return xml;
}

}  // namespace

std::string TqbkEventos::AjustarAssinatura(const std::string& xml) {
  return semBrancosDuplos(semBrancosDuplos(xml, "KeyInfo"), "SignatureValue");
}

std::string TqbkEventos::NormalizarXMLAssinado(const std::string& xml) {
  std::string t = AjustarAssinatura(xml);
  const std::string declaracao = "<?xml version=\"1.0\"?>";
  // A declaration that also has an encoding doesn't match and stays.
  if (const auto p = t.find(declaracao); p != std::string::npos) t.erase(p, declaracao.size());
  t = fb::replaceAll(t, "\r\n", "");
  return CompactXml(t);
}

std::string TqbkEventos::GerarIdEvento(const std::string& chave, const std::string& tpEvento,
                                       const std::string& nSeqEvento) {
  std::string seq = fb::trim(nSeqEvento);
  if (seq.size() < 2) seq = "0" + seq;
  return "ID" + tpEvento + chave + seq;
}

}  // namespace fb::cte
