/*
 * Turns an RPS batch written in TX2 into XML. A run reads and checks the TX2 parameter, fills a
 * dataset from it under a section of the mapping file, generates the XML and replaces the line
 * delimiter before setting the response. The proxy form keeps that run and changes two steps it
 * calls, the section and the delimiter replacement, where it also marks the places at which the
 * batch can be cut. The marking finds the list in a parsed document but edits the text itself,
 * matching the two by element order.
 */
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"

#include <memory>
#include <vector>

#include "common/Text.h"
#include "common/xml/TagEnd.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/qbkMensagensColecao.h"

namespace fb::nfse {

using namespace fb::engine;

namespace {

// Every occurrence of `de` (without regard to ASCII letter case) replaced by `para`.
std::string substituirSemCaixa(const std::string& texto, const std::string& de, const std::string& para) {
  std::string r;
  // `inicio` is the end of the last match, so replaced text is not searched again, even when
  // `para` contains `de`. `de` must not be empty, since the search moves on by its length; the
  // caller checks this.
  std::size_t inicio = 0;
  for (std::size_t p = fb::ifind(texto, de); p != std::string::npos; p = fb::ifind(texto, de, inicio)) {
    r.append(texto, inicio, p - inicio);
    r += para;
    inicio = p + de.size();
  }
  r.append(texto, inicio, std::string::npos);
  return r;
}

// The qualified name of an element as written in the text.
std::string nomeQualificado(const fb::xml::Node& n) {
  return n.prefix().empty() ? n.localName() : n.prefix() + ":" + n.localName();
}

// The position of an element among all elements of the document, in document order.
int ordemNoDocumento(const fb::xml::Node& raiz, const fb::xml::Node& alvo) {
  int ordem = 0;
  int achado = -1;
  // A depth-first walk with a stack: children are pushed last to first, so the first child is
  // popped next and the numbers follow the start tags in the text. A root with children A (holding
  // B) and C gives root 0, A 1, B 2, C 3; an element that is not found gives -1.
  std::vector<fb::xml::Node> pilha{raiz};
  while (!pilha.empty() && achado < 0) {
    fb::xml::Node n = pilha.back();
    pilha.pop_back();
    if (n == alvo) achado = ordem;
    ++ordem;
    auto filhos = n.childElements();
    for (auto it = filhos.rbegin(); it != filhos.rend(); ++it) pilha.push_back(*it);
  }
  return achado;
}

}  // namespace

// ---- GerarXMLPorTX2 --------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_Abrasf::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("ArquivoTX2", "");
}

void TqbkGerarXMLPorTX2_Abrasf::LerArquivoTx2(TqbkCustomNFSe*) {
  std::string valor;
  Parametros().GetValueChecked("ArquivoTX2", true, valor, std::string());
  arquivoTx2_ = valor;
}

std::string TqbkGerarXMLPorTX2_Abrasf::RetornaSecaoMapping() { return "XMLENVIO"; }

void TqbkGerarXMLPorTX2_Abrasf::PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet&) {}

std::string TqbkGerarXMLPorTX2_Abrasf::RetornaArquivoMapping(TqbkCustomNFSe* aComponente) {
  if (arquivoMappingChamada_.empty()) return aComponente->ObterArquivoMapping();
  return aComponente->LocalizarArquivo(arquivoMappingChamada_, 0);
}

void TqbkGerarXMLPorTX2_Abrasf::Execute(TqbkCustomNFSe* aComponente) {
  // The per-call mapping file serves this run only.
  struct Limpar {
    std::string& valor;
    ~Limpar() { valor.clear(); }
  } limpar{arquivoMappingChamada_};
  TqbkCollectionItem::Execute(aComponente);
}

void TqbkGerarXMLPorTX2_Abrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  LerArquivoTx2(aComponente);
  ValidarTx2(arquivoTx2_);
  std::string xml;
  {
    // Section and mapping file are set before LoadConfig, the TX2 is loaded after it, and the hook
    // sees the filled dataset just before generation; overrides of these steps rely on that order.
    auto dataSet = std::make_unique<TqbkNFSeDataSet>();
    dataSet->SetConfigSection(RetornaSecaoMapping());
    dataSet->SetMappingFileName(RetornaArquivoMapping(aComponente));
    dataSet->LoadConfig();
    dataSet->CarregarTx2(arquivoTx2_);
    PrepararDatasetParaGeracaoDeXml(*dataSet);
    dataSet->GerarXML(xml);
  }
  xml = MensagensDaColecao(aComponente, xml);
  SubstituirDelimitadorLinha(aComponente, xml);
  SetResponse(xml);
}

void TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  const std::string marcador = aComponente->ExecutarComando("RetornaStringQuebraDeLinha");
  const std::string delimitador = aComponente->GetConfiguracoesImpressao().GetLineDelimiter();
  if (delimitador.empty()) return;
  aXml = substituirSemCaixa(aXml, delimitador, marcador);
}

// ---- GerarXMLPorTX2_ViaProxy -----------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::RegisterParams() {
  TqbkGerarXMLPorTX2_Abrasf::RegisterParams();
  Parametros().RegistrarParametro("Extras", "");
}

void TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkGerarXMLPorTX2_Abrasf::InternalExecute(aComponente);
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::RetornaSecaoMapping() { return "ENVIAR"; }

// The line delimiter is replaced before the batch is marked: with "|" as both line delimiter and
// "Delimitador", the reverse order would turn the new marks into line-break markers.
void TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  aXml = RealizarDelimitacaoLoteRps(aXml);
  aXml = fb::replaceAll(aXml, "&amp;amp;", "&amp;");
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::RetornaXPathRps() { return "//*[local-name()=\"Rps\"]"; }

std::string TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string extras, delimitador;
  Parametros().GetValueChecked("Extras", false, extras, std::string());
  LerParametroExtra(extras, "Delimitador", false, delimitador);
  if (delimitador.empty()) return aXml;
  fb::xml::Document doc = fb::xml::Document::parse(aXml);
  fb::xml::Node rps = fb::xml::XPath(doc).selectFirst(RetornaXPathRps());
  // An Rps that is the root has the document as its parent, so there is no list to mark.
  if (!rps || !rps.parent() || rps.parent().type() != fb::xml::NodeType::Element) return aXml;
  const fb::xml::Node lista = rps.parent();
  const std::string nomeRps = nomeQualificado(rps);
  const std::string nomeLista = nomeQualificado(lista);
  // The walk below sees text, not nodes, so it knows the list by its number among the start tags;
  // the name alone could also fit another element.
  const int ordemLista = ordemNoDocumento(doc.root(), lista);

  // The text is walked tag by tag, so that only the list's own RPS and its closing tag are
  // marked, and the rest of the text stays byte for byte.
  std::string r;
  r.reserve(aXml.size() + 64 * delimitador.size());
  std::size_t i = 0, copiado = 0;
  int elementos = 0;     // start tags seen
  int profundidade = 0;  // open elements
  int profundidadeLista = -1;
  // Copies the text not yet copied up to `em` and adds the delimiter; the tag at `em` itself
  // follows with the next copy or the final append.
  auto marcar = [&](std::size_t em) {
    r.append(aXml, copiado, em - copiado);
    r += delimitador;
    copiado = em;
  };
  while ((i = aXml.find('<', i)) != std::string::npos) {
    // Tags inside a comment or CDATA section are not elements; counting them would put `elementos`
    // out of step with the parsed order.
    if (aXml.compare(i, 4, "<!--") == 0) {
      i = aXml.find("-->", i);
      if (i == std::string::npos) break;
      continue;
    }
    if (aXml.compare(i, 9, "<![CDATA[") == 0) {
      i = aXml.find("]]>", i);
      if (i == std::string::npos) break;
      continue;
    }
    if (aXml.compare(i, 2, "<?") == 0 || aXml.compare(i, 2, "<!") == 0) {
      i = aXml.find('>', i);
      if (i == std::string::npos) break;
      continue;
    }
    const bool fechamento = aXml.compare(i, 2, "</") == 0;
    const std::size_t inicioNome = i + (fechamento ? 2 : 1);
    std::size_t fimNome = inicioNome;
    while (fimNome < aXml.size() && !std::isspace(static_cast<unsigned char>(aXml[fimNome])) && aXml[fimNome] != '>' &&
           aXml[fimNome] != '/')
      ++fimNome;
    const std::string nome = aXml.substr(inicioNome, fimNome - inicioNome);
    // The end of the tag, passing over quoted attribute values.
    const std::size_t fim = fb::xml::tagEnd(aXml, fimNome);
    if (fim >= aXml.size()) break;
    if (fechamento) {
      // With the list as root, its start tag sets profundidadeLista to 0 and the depth to 1, so an
      // Rps opening at depth 1 is marked and one nested deeper is not. The closing tag brings the
      // depth back to 0 and is marked too.
      --profundidade;
      if (profundidade == profundidadeLista && nome == nomeLista) {
        marcar(i);
        profundidadeLista = -2;  // the list is closed: nothing more is marked
      }
    } else {
      const bool vazio = aXml[fim - 1] == '/';
      if (profundidadeLista >= 0 && profundidade == profundidadeLista + 1 && nome == nomeRps) marcar(i);
      if (elementos == ordemLista) profundidadeLista = profundidade;
      ++elementos;
      if (!vazio) ++profundidade;
    }
    i = fim + 1;
  }
  r.append(aXml, copiado, std::string::npos);
  return r;
}

}  // namespace fb::nfse
