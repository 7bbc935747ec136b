/*
 * Builds the XML register used for printing, either from a service reply holding NFS-e or from a
 * list of RPS. The NFS-e road finds the readable form of the reply, counts its notes, and writes
 * one record per note: first the RPS whose key matches, then the note itself. That RPS is looked
 * up in the send log given by the caller or, without one, in the log named by a pointer file. Both
 * roads grow the text in the member XmlRegistro, so calls on one object must not overlap. A reply
 * without NFS-e, or a list without RPS, raises an exception instead of giving an empty register.
 */
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"

#include <exception>
#include <filesystem>
#include <string_view>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse {

namespace {

const char* const kDeclaracaoRegistro = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

}  // namespace

// ---- selections ----------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeAbrasf::ComandoNodeRps() { return "//*[local-name()=\"Rps\"]"; }

// Matched by local name because the NFS-e road selects on the reply before its namespaces are
// removed. It is also the prefix of the indexed selections, which go through formatMessage, so a
// percent sign in it would be read as a placeholder.
std::string TqbkGerarRegisterXmlNFSeAbrasf::ComandoNodeNfse() { return "//*[local-name()=\"CompNfse\"]"; }

// The two parent steps climb from InfNfse to the element two levels above it, so InfNfse inside
// Nfse inside CompNfse gives back CompNfse. NormalizarInfNfse adds both wrappers to keep that
// depth.
std::string TqbkGerarRegisterXmlNFSeAbrasf::ComandoNodeNfsePorIndice() {
  return ComandoNodeNfse() + "[%d]//*[local-name()=\"InfNfse\"]/../..";
}

// Picks the candidates in a log; CompararChaveRps then decides which one has the key. The two must
// agree on the kind of node.
std::string TqbkGerarRegisterXmlNFSeAbrasf::ComandoSelecaoRpsChave() { return kSelecaoRpsAbrasf; }

bool TqbkGerarRegisterXmlNFSeAbrasf::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                      const std::string& aNumero, const std::string& aSerie,
                                                      const std::string& aTipo) {
  return ChaveRpsConfere(aNo, aCnpj, aNumero, aSerie, aTipo);
}

// ---- the two roads -------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                 const std::string& aRpsLogEnvio) {
  // Declared outside the inner block so that it lasts for the whole method, including every log
  // lookup made by the records.
  const TqbkLogsRpsLidos::Rodada rodada(logs_, aRpsLogEnvio);
  {
    fb::engine::TqbkXPath selecao;
    // Each record queries its NFS-e by index: the reply's NFS-e are listed once, not once a record.
    selecao.SetIndexedSelections(true);
    // The reply as it is when it holds the NFS-e unescaped (its own texts may hold an escaped "<"),
    // else what its CDATA section or escaped content holds. The reply that holds them is read as
    // it is, not copied first.
    bool direta = false;
    // A reply that does not parse just leaves direta false and goes on to ConteudoMensagem. The
    // second load is outside the try, so its failure reaches the caller.
    try {
      selecao.LoadXML(aXml);
      direta = selecao.SelectNode(ComandoNodeNfse());
    } catch (const std::exception&) {
    }
    if (direta) LiberarXmlLido(aXml);
    else selecao.LoadXML(TqbkSOAPItem::ConteudoMensagem(aXml, ComandoNodeNfse()));
    // Covers replies that list bare InfNfse elements. If there is still no CompNfse afterwards,
    // ContarNfse raises the exception.
    if (!selecao.SelectNode(ComandoNodeNfse())) selecao.LoadXML(NormalizarInfNfse(selecao.GetXML()));
    EscreverRegistros(aComponente, selecao, aRpsLogEnvio);
  }
  // The reply's document is gone; the register is let go as each step of its normalisation is made.
  std::string registro = TratarXmlRegistro(XmlRegistro);
  // Swapping with a temporary gives the buffer back, which clear() need not do, before the
  // normalisation needs memory of its own.
  std::string().swap(XmlRegistro);
  return fb::engine::NormalizeOwnedXml(std::move(registro));
}

// Counts before touching XmlRegistro, then starts it afresh, which also drops what an interrupted
// run left there. The index starts at 1 as XPath positions do: two notes give records 1 and 2.
void TqbkGerarRegisterXmlNFSeAbrasf::EscreverRegistros(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                       const std::string& aRpsLogEnvio) {
  const int quantidade = ContarNfse(aSelecao);
  XmlRegistro = kDeclaracaoRegistro;
  AbrirTag(RetornaSecaoImpressao());
  for (int n = 1; n <= quantidade; ++n) {
    AbrirTag(RetornaSecaoRegistro());
    ObterChaveRps(aComponente, aSelecao, n, aRpsLogEnvio);
    ObterNfsePorIndice(aSelecao, n);
    FecharTag(RetornaSecaoRegistro());
  }
  FecharTag(RetornaSecaoImpressao());
}

std::string TqbkGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlRps(TqbkCustomNFSe*, const std::string& aXml) {
  fb::engine::TqbkXPath selecao;
  selecao.LoadXML(RemoverNamespaces(aXml));
  // Called only for its exception when the list has no RPS; the count is not used.
  ContarRps(selecao);
  XmlRegistro = kDeclaracaoRegistro;
  AbrirTag(RetornaSecaoImpressao());
  selecao.SelectNodes(ComandoNodeRps());
  for (const fb::xml::Node& no : selecao.GetNodeList()) {
    AbrirTag(RetornaSecaoRegistro());
    AdicionarTexto(MontarRpsRegistro(no));
    FecharTag(RetornaSecaoRegistro());
  }
  FecharTag(RetornaSecaoImpressao());
  return fb::engine::NormalizeXml(XmlRegistro);
}

// ---- one record ----------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeAbrasf::ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai,
                                                         int aIndice, const std::string& aFilho) {
  // Both steps search at any depth, so a Cnpj nested in a CpfCnpj element is found too. A missing
  // value comes back as empty text, not as an error.
  const std::string xpath = fb::formatMessage(ComandoNodeNfse() + "[%d]//*[local-name()=\"%s\"]//*[local-name()=\"%s\"]",
                                              aIndice, aPai, aFilho);
  return aSelecao.SelectNode(xpath) ? aSelecao.GetNode().text() : std::string();
}

// The Rps element is written even when no RPS is found, so a note without a known RPS still gets
// its record.
void TqbkGerarRegisterXmlNFSeAbrasf::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                   int aIndice, const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  std::string cnpj = ObterValorNo(aSelecao, "IdentificacaoPrestador", aIndice, "Cnpj");
  // A prestador identified by a CPF (the 2.x layouts) is keyed by it, padded like a CNPJ.
  if (cnpj.empty()) cnpj = ObterValorNo(aSelecao, "IdentificacaoPrestador", aIndice, "Cpf");
  const std::string numero = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Numero");
  const std::string serie = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Serie");
  const std::string tipo = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Tipo");
  const std::string rps = ExtrairRpsDosArquivosDeLog(cnpj, numero, serie, tipo, aComponente, aRpsLogEnvio);
  if (!rps.empty()) AdicionarTexto(TratarRpsRegistro(aComponente, ObterElementoRaiz(RemoverNamespaces(rps))));
  FecharTag("Rps");
}

std::string TqbkGerarRegisterXmlNFSeAbrasf::TratarRpsRegistro(TqbkCustomNFSe*, const std::string& aRps) { return aRps; }

std::string TqbkGerarRegisterXmlNFSeAbrasf::MontarRpsRegistro(const fb::xml::Node& aNo) {
  return ObterElementoRaiz(aNo.xml(true));
}

void TqbkGerarRegisterXmlNFSeAbrasf::ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  // A CompNfse that was counted but has no InfNfse at the expected depth ends here, and the whole
  // register is abandoned.
  if (!aSelecao.SelectNode(fb::formatMessage(ComandoNodeNfsePorIndice(), aIndice)))
    throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
  AbrirTag("Nfse");
  // Written into the register where it grows: a note of many MB is not made twice.
  fb::engine::AcrescentarElementoSemNamespaces(XmlRegistro, aSelecao.GetNode());
  FecharTag("Nfse");
}

int TqbkGerarRegisterXmlNFSeAbrasf::ContarNfse(fb::engine::TqbkXPath& aSelecao) {
  if (!aSelecao.SelectNodes(ComandoNodeNfse()))
    throw EqbkNFSeImpressaoException("Não foi possível encontrar NFSe na consulta");
  return static_cast<int>(aSelecao.GetNodeList().size());
}

int TqbkGerarRegisterXmlNFSeAbrasf::ContarRps(fb::engine::TqbkXPath& aSelecao) {
  if (!aSelecao.SelectNodes(ComandoNodeRps())) throw EqbkNFSeImpressaoException("Não foi possível encontrar RPS na lista");
  return static_cast<int>(aSelecao.GetNodeList().size());
}

// Turns <InfNfse id="1">..</InfNfse> into <CompNfse><Nfse><InfNfse
// id="1">..</InfNfse></Nfse></CompNfse>. Text with neither opening form is returned unchanged.
std::string TqbkGerarRegisterXmlNFSeAbrasf::NormalizarInfNfse(const std::string& aXml) {
  // The wrappers go around each element as it is written: its letter case and attributes stay.
  auto envolver = [](const std::string& aTexto, std::string_view aMarca, std::string_view aAntes,
                     std::string_view aDepois) {
    std::string r;
    std::size_t inicio = 0;
    // Copies the text up to each mark, then the mark as it stands in the source, with the
    // additions around it. The search resumes after the mark, so nothing is wrapped twice.
    for (std::size_t i = fb::ifind(aTexto, aMarca); i != std::string::npos; i = fb::ifind(aTexto, aMarca, inicio)) {
      r.append(aTexto, inicio, i - inicio).append(aAntes).append(aTexto, i, aMarca.size()).append(aDepois);
      inicio = i + aMarca.size();
    }
    return r.append(aTexto, inicio);
  };
  for (const char* abertura : {"<InfNfse id=", "<InfNfse>"})
    if (fb::ifind(aXml, abertura) != std::string::npos)
      return envolver(envolver(aXml, abertura, "<CompNfse><Nfse>", ""), "</InfNfse>", "", "</Nfse></CompNfse>");
  return aXml;
}

// ---- the RPS of a key ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeAbrasf::LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero,
                                                               const std::string& aSerie, const std::string& aTipo,
                                                               TqbkCustomNFSe* aComponente) {
  // Works without a component too, taking the current print directory from the class.
  const std::string arquivo =
      ArquivoPonteiroDoRps(aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual(),
                           aCnpj, aNumero, aSerie, aTipo);
  std::error_code ec;
  // The error_code overload makes an unreadable path count as no pointer file instead of throwing.
  if (arquivo.empty() || !std::filesystem::is_regular_file(arquivo, ec)) return {};
  return fb::trim(GetKarstUtils().LerArquivo(arquivo));
}

std::string TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                   const std::string& aNumero, const std::string& aSerie,
                                                                   const std::string& aTipo) {
  fb::engine::TqbkXPath& log = logs_.Documento(aLog, ComandoSelecaoRpsChave());
  const fb::xml::Node no = logs_.Procurar(log, ComandoSelecaoRpsChave(), [&](const fb::xml::Node& aNo) {
    return CompararChaveRps(aNo, aCnpj, aNumero, aSerie, aTipo);
  });
  return no ? no.xml(true) : std::string();
}

std::string TqbkGerarRegisterXmlNFSeAbrasf::ExtrairRpsDosArquivosDeLog(const std::string& aCnpj,
                                                                       const std::string& aNumero,
                                                                       const std::string& aSerie, const std::string& aTipo,
                                                                       TqbkCustomNFSe* aComponente,
                                                                       const std::string& aRpsLogEnvio) {
  // An incomplete key is not searched for, since it could not identify one RPS.
  if (aCnpj.empty() || aNumero.empty() || aSerie.empty() || aTipo.empty()) return {};
  try {
    // A send log from the caller settles the matter: when the key is not in it, the pointer file
    // is not tried.
    if (!aRpsLogEnvio.empty()) return ObterRpsDoArquivoDeLog(aRpsLogEnvio, aCnpj, aNumero, aSerie, aTipo);
    const std::string nome = LerArquivoPonteiro(aCnpj, aNumero, aSerie, aTipo, aComponente);
    const std::string* log = nome.empty() ? nullptr : logs_.Texto(nome, GetKarstUtils());
    return log ? ObterRpsDoArquivoDeLog(*log, aCnpj, aNumero, aSerie, aTipo) : std::string();
  } catch (const EqbkNFSeImpressaoException&) {
    // Passed on untouched so that the handler below does not rebuild it; other failures become the
    // print exception, keeping only their message.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

}  // namespace fb::nfse
