// The provider families of the received-notes query ("ConsultarNotasTomadas"): one table, in
// the order in which a city's collection name is matched, holding for each family its checks and
// their messages, the building blocks of its message, the order in which the values fill it, the
// signature where there is one, its envelope and its service kind. A provider changes its family
// by its row here, not by code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fb::nfse {

// A value that fills a place of a family's message. P and T are the prestador's and the taker's
// documents (digits only), PI and TI their municipal registrations. Each goes in as XML text.
enum class TqbkValorTomadas {
  Prestador,            // P
  InscricaoPrestador,   // PI
  Tomador,              // T
  DataInicial,          // DI ("yyyy-mm-dd")
  DataFinal,            // DF
  Pagina,               // G
  Vazio,                // an empty text
  DocPrestador,         // Doc(P): "Cnpj.xml" for 14 characters, else "Cpf.xml"
  DocTomador,           // Doc(T)
  Doc2Prestador,        // Doc2(P): "Cnpj.xml" for 14 characters, "Cpf.xml" for 11, else empty
  Doc2Tomador,          // Doc2(T)
  ImPrestador,          // Im(PI): "<InscricaoMunicipal>PI</InscricaoMunicipal>", empty without PI
  ImTomador,            // Im(TI)
  InscricaoPropriaPrestador,  // PI in the family's own registration form, empty without PI
  InscricaoPropriaTomador,    // TI in the family's own registration form, empty without TI
  DocumentoProprioPrestador,  // P in the family's own document forms (no template)
  DocumentoProprioTomador,    // T in the family's own document forms
  PeriodoEmissao,             // PE: "PeriodoEmissao.xml" of (DI, DF)
  PeriodoEmissaoEscapado,     // PE with & < > " ' as entities
  PeriodoCompetencia,         // PC: "PeriodoCompetencia.xml" of (DI, DF)
  FiltroPeriodoEmissao,       // MontarFiltroPeriodoEmissao (DI, DF) without any xmlns=""
  FiltroTomador,              // T of 14 characters: MontarFiltroTomador (T, TI); else MontarFiltroTomadorCpf (T)
  Remetente,                  // P when it is not blank, else T
  DocTomadorMaiusculo,        // "CPF.xml" (11 characters) or "CNPJ.xml" (14) as loaded, of T
  InscricaoTomadorPedido,     // "Inscricao.xml" of TI without its line breaks; empty without TI
  Login,                      // the Extras "Login"
  Senha,                      // the Extras "Senha" (masked in every log)
};

// A check a family makes before building its message.
enum class TqbkVerificacaoTomadas {
  PrestadorCnpj,          // P must have 14 characters
  InscricaoPrestador,     // PI must be given
  DocumentoPrestador,     // P must be given
  LoginSenha,             // the Extras "Login" and "Senha" are required (and so "Extras" itself)
};

struct TqbkRegraTomadas {
  TqbkVerificacaoTomadas Verificacao;
  // The message of EqbkNFSeCheckParams when the check fails (LoginSenha: the missing-Extra
  // message of LerParametroExtra).
  std::string Mensagem;
};

// The envelope the request goes in.
enum class TqbkEnvelopeTomadas {
  Env,              // EnveloparConsultaTomadas: "envelope_soapTomadas.xml" when the row says so,
                    // else "envelope_soap.xml"; compacted; formatted with the request
  EnvSoap,          // "envelope_soap.xml" compacted, formatted with the request
  EnvSoapLoginSenha // "envelope_soap.xml" without line breaks (not compacted), formatted with
                    // (Login, Senha, request)
};

struct TqbkFamiliaTomadas {
  std::string Nome;  // the collection name, compared without regard to case
  std::vector<TqbkRegraTomadas> Regras;
  // The message template and its values in order; ValoresSemPrestador, when not empty, replaces
  // the values when P is blank.
  std::string Mensagem = "ConsultarNotasTomadas.xml";
  std::vector<TqbkValorTomadas> Valores;
  std::vector<TqbkValorTomadas> ValoresSemPrestador = {};
  // The family's own registration form: one "%s" for the value, or two ("%s" the namespace
  // first) when Namespace is not empty. Empty: the family uses none.
  std::string FormaInscricao = {};
  // The family's own document forms (14 characters: FormaCnpj, else FormaCpf), with the
  // namespace first as FormaInscricao.
  std::string FormaCnpj = {};
  std::string FormaCpf = {};
  // The namespace of the family's own forms (the municipal system's types schema).
  std::string Namespace = {};
  // For a family whose types namespace nothing published gives: the key of the queried city's
  // section in the city file that names it (in place of Namespace). A city without it, or with a
  // blank value, is refused (kMensagemNamespaceTipos) before anything is built or sent.
  std::string ChaveNamespace = {};
  // Templates taken as loaded, their line breaks removed only after they are filled.
  bool QuebrasAposPreencher = false;
  // The message is XML written as escaped text (its templates hold "&lt;" for "<"): each value
  // goes in escaped twice, so that it reads as itself once the message is unescaped.
  bool MensagemEscapada = false;
  // The signature of the message: TipoNo of the signer (-1: no signature), its Id attribute and
  // the reference; ModoAssinatura2 1.
  int TipoNo = -1;
  std::string AtributoId = {};
  std::string Referencia = {};
  // The template the message (signed, when signed) is formatted into; empty: none.
  std::string Requisicao = {};
  TqbkEnvelopeTomadas Envelope = TqbkEnvelopeTomadas::Env;
  // Env is "envelope_soapTomadas.xml".
  bool EnvelopeTomadas = false;
  // The service kind of the send: 6 (the city's received-notes address and action) or 4.
  int TipoServico = 4;
  // "DataFinal" may be empty.
  bool DataFinalOpcional = false;
  // The element the Extras "Senha" goes in (LoginSenha), masked in every log and message.
  std::string ElementoSenha = {};
};

// The families in match order.
const std::vector<TqbkFamiliaTomadas>& FamiliasTomadas();
// The row of a collection name (without regard to case); null when the family has no
// received-notes query.
const TqbkFamiliaTomadas* FamiliaTomadas(std::string_view aColecao);

// The namespaces of the families' own element forms, as the ISSNETONLINE and INTERSOL providers'
// types schemas declare them: ISSNETONLINE's published tipos_complexos.xsd and INTERSOL's published
// tipos_v1.xsd declare the Cnpj, Cpf and InscricaoMunicipal the forms write.
inline constexpr const char* kNamespaceTomadasIssNetOnline =
    "http://www.issnetonline.com.br/webserviceabrasf/vsd/tipos_complexos.xsd";
inline constexpr const char* kNamespaceTomadasIntersol = "http://ws.speedgov.com.br/tipos_v1.xsd";
// The Devel types schema's namespace is not published anywhere: the city's section names it under
// this key (ChaveNamespace of the "Devel" row; the DEVEL collection reads it too).
inline constexpr const char* kChaveNamespaceTipos = "NamespaceTipos";
inline constexpr const char* kMensagemNamespaceTipos =
    "Informe o namespace do esquema de tipos da cidade (NamespaceTipos) na seção da cidade.";

}  // namespace fb::nfse
