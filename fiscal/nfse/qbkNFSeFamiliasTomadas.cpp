/*
 * Builds the table of provider families on first use and finds a family's row by its collection
 * name. All rows but two are filled in one scratch record that is reset, set field by field and
 * copied into the vector; the push order is the search order. A row is plain data, and its list of
 * values is positional: each entry fills the next place of the row's message template, so a list
 * and its template have to change together.
 */
#include "fiscal/nfse/qbkNFSeFamiliasTomadas.h"

#include "common/Text.h"

namespace fb::nfse {

namespace {

using V = TqbkValorTomadas;
using R = TqbkVerificacaoTomadas;
using E = TqbkEnvelopeTomadas;

// Shared by the rows that check R::InscricaoPrestador, except CURITIBA, which has its own text.
const char* const kImObrigatoria = "Para este padrão é obrigatório informar a Inscrição Municipal do Prestador";
const char* const kExtras = "";  // LerParametroExtra gives the message

// For "Cnpj" this gives <tc:Cnpj xmlns:tc="%s">%s</tc:Cnpj>: the namespace fills the first place
// and the value the second, so a row using it needs Namespace or ChaveNamespace.
std::string formaComNamespace(const char* aElemento) {
  return std::string("<tc:") + aElemento + " xmlns:tc=\"%s\">%s</tc:" + aElemento + ">";
}

std::vector<TqbkFamiliaTomadas> montar() {
  std::vector<TqbkFamiliaTomadas> f;
  TqbkFamiliaTomadas x;

  // The reset brings back the header's defaults (TipoNo -1, TipoServico 4, empty forms). Without
  // it a row would inherit what the row before it set.
  x = {};
  x.Nome = "BETHA";
  x.Valores = {V::Prestador, V::FiltroPeriodoEmissao, V::FiltroTomador};
  x.EnvelopeTomadas = true;
  f.push_back(x);

  x = {};
  x.Nome = "FIORILLI";
  x.Regras = {{R::LoginSenha, kExtras}};
  // Login and Senha are places of the message itself here, so the envelope takes the request
  // alone; SAATRI passes them to its envelope instead.
  x.Valores = {V::DocPrestador, V::InscricaoPropriaPrestador, V::PeriodoCompetencia, V::DocTomador,
               V::InscricaoPropriaTomador, V::Pagina, V::Login, V::Senha};
  x.FormaInscricao = "<nfse:InscricaoMunicipal>%s</nfse:InscricaoMunicipal>";
  x.Envelope = E::EnvSoap;
  x.ElementoSenha = "password";
  f.push_back(x);

  // Kept in its own variable because SIMPLISS20 is copied from it further down.
  TqbkFamiliaTomadas webiss;
  webiss.Nome = "WEBISS20";
  webiss.Valores = {V::Doc2Prestador, V::ImPrestador, V::PeriodoCompetencia, V::Doc2Tomador, V::ImTomador, V::Pagina};
  // Still six places: the taker's document and registration stand in the two places of the
  // prestador, so that the period and the page do not shift.
  webiss.ValoresSemPrestador = {V::Doc2Tomador, V::ImTomador, V::PeriodoCompetencia,
                                V::Doc2Tomador, V::ImTomador, V::Pagina};
  webiss.EnvelopeTomadas = true;
  webiss.TipoServico = 6;
  f.push_back(webiss);

  x = {};
  x.Nome = "SAATRI";
  x.Regras = {{R::LoginSenha, kExtras}};
  x.Valores = {V::DocPrestador, V::InscricaoPrestador, V::PeriodoEmissao, V::DocTomador, V::Pagina};
  x.Envelope = E::EnvSoapLoginSenha;
  x.TipoServico = 6;
  x.ElementoSenha = "senha";
  f.push_back(x);

  x = {};
  x.Nome = "SEMFAZONLINE";
  x.Valores = {V::DocPrestador, V::InscricaoPrestador, V::PeriodoEmissao, V::DocTomador, V::Pagina};
  f.push_back(x);

  x = {};
  x.Nome = "SAOPAULO";
  x.Mensagem = "PedidoConsultaNFePeriodo.xml";
  // Vazio fills the seventh place with an empty text; dropping it would leave the list one value
  // short.
  x.Valores = {V::Remetente, V::DocTomadorMaiusculo, V::InscricaoTomadorPedido, V::DataInicial,
               V::DataFinal, V::Pagina, V::Vazio};
  x.QuebrasAposPreencher = true;
  x.TipoNo = 15;
  x.Requisicao = "ConsultaNFeRecebidasRequest.xml";
  x.TipoServico = 6;
  f.push_back(x);

  x = {};
  x.Nome = "ISSNETONLINE";
  x.Valores = {V::DocPrestador, V::InscricaoPropriaPrestador, V::PeriodoEmissao, V::DocTomador,
               V::InscricaoPropriaTomador, V::Pagina};
  x.FormaInscricao = formaComNamespace("InscricaoMunicipal");
  x.Namespace = kNamespaceTomadasIssNetOnline;
  x.EnvelopeTomadas = true;
  x.TipoServico = 6;
  f.push_back(x);

  x = {};
  x.Nome = "INTERSOL";
  // The emission period: the note query INTERSOL published filters by it and has no competence period.
  x.Valores = {V::DocumentoProprioPrestador, V::InscricaoPropriaPrestador, V::PeriodoEmissao,
               V::DocumentoProprioTomador, V::InscricaoPropriaTomador, V::Pagina};
  x.FormaInscricao = formaComNamespace("InscricaoMunicipal");
  // The DocumentoProprio values pick between these two forms by length: 14 characters take
  // FormaCnpj, others FormaCpf.
  x.FormaCnpj = formaComNamespace("Cnpj");
  x.FormaCpf = formaComNamespace("Cpf");
  x.Namespace = kNamespaceTomadasIntersol;
  f.push_back(x);

  x = {};
  x.Nome = "THEMA";
  x.Valores = {V::DocPrestador, V::ImPrestador, V::PeriodoEmissao, V::DocTomador, V::ImTomador, V::Pagina};
  x.EnvelopeTomadas = true;
  f.push_back(x);

  x = {};
  x.Nome = "RIODEJANEIRO";
  // The prestador's document goes in bare, with no choice between Cnpj.xml and Cpf.xml, so this
  // check is what keeps an 11-character CPF out of the message.
  x.Regras = {{R::PrestadorCnpj, "Parâmetro aDocumentoPrestadorConsulente deve ser um CNPJ de 14 Digitos."}};
  x.Valores = {V::Prestador, V::ImPrestador, V::PeriodoEmissao, V::DocTomador, V::ImTomador, V::Pagina};
  f.push_back(x);

  x = {};
  x.Nome = "CURITIBA";
  x.Regras = {{R::InscricaoPrestador, "Para Curitiba é obrigatório informar a Inscrição Municipal do Prestador"}};
  x.Valores = {V::Prestador, V::ImPrestador, V::PeriodoEmissao, V::Tomador};
  x.Envelope = E::EnvSoap;
  f.push_back(x);

  x = {};
  x.Nome = "Devel";
  x.Regras = {{R::InscricaoPrestador, kImObrigatoria}};
  x.Valores = {V::Prestador, V::InscricaoPropriaPrestador, V::PeriodoEmissao, V::DocTomador, V::InscricaoPropriaTomador};
  x.FormaInscricao = formaComNamespace("InscricaoMunicipal");
  // Fills the first place of FormaInscricao; Namespace stays empty because the value comes from
  // the queried city's section.
  x.ChaveNamespace = kChaveNamespaceTipos;
  x.Envelope = E::EnvSoap;
  f.push_back(x);

  x = {};
  x.Nome = "ABACO";
  x.Regras = {{R::InscricaoPrestador, kImObrigatoria}};
  x.Valores = {V::DocPrestador, V::InscricaoPropriaPrestador, V::PeriodoEmissaoEscapado, V::DocTomador,
               V::InscricaoPropriaTomador};
  // The form is written already escaped, like the message it goes into; plain "<" here would mix
  // markup with the escaped text.
  x.FormaInscricao = "&lt;InscricaoMunicipal&gt;%s&lt;/InscricaoMunicipal&gt;";
  x.MensagemEscapada = true;
  f.push_back(x);

  x = {};
  x.Nome = "TINUS";
  x.Regras = {{R::InscricaoPrestador, kImObrigatoria}};
  x.Valores = {V::Prestador, V::InscricaoPropriaPrestador, V::DataInicial, V::DataFinal, V::DocTomador,
               V::InscricaoPropriaTomador};
  x.FormaInscricao = "<tin:InscricaoMunicipal>%s</tin:InscricaoMunicipal>";
  x.EnvelopeTomadas = true;
  f.push_back(x);

  x = {};
  x.Nome = "SH3";
  x.Valores = {V::DocPrestador, V::ImPrestador, V::PeriodoEmissao, V::DocPrestador, V::ImPrestador,
               V::DocTomador,   V::ImTomador,   V::Pagina};
  f.push_back(x);

  x = {};
  x.Nome = "MARINGA";
  x.Valores = {V::DocTomador, V::ImTomador, V::PeriodoEmissao, V::Pagina};
  x.EnvelopeTomadas = true;
  x.TipoServico = 6;
  f.push_back(x);

  x = {};
  x.Nome = "CPQD";
  // The taker's pair fills the first two places and the fourth and fifth; the prestador does not
  // enter this message.
  x.Valores = {V::Doc2Tomador, V::ImTomador, V::PeriodoCompetencia, V::Doc2Tomador, V::ImTomador, V::Pagina};
  x.EnvelopeTomadas = true;
  x.TipoServico = 6;
  f.push_back(x);

  x = {};
  x.Nome = "GOVBR20";
  x.Valores = {V::DocTomador, V::ImTomador, V::PeriodoEmissao, V::DocPrestador, V::ImPrestador,
               V::DocTomador, V::ImTomador, V::Pagina};
  x.TipoServico = 6;
  f.push_back(x);

  x = {};
  x.Nome = "Publica";
  x.Mensagem = "ConsultaNfseRecebida.xml";
  x.Valores = {V::DocTomador, V::DataInicial};
  x.TipoNo = 35;
  x.AtributoId = "id";
  x.Referencia = "Id1";
  x.Requisicao = "ConsultaNfseRecebidaRequest.xml";
  // The message carries only the initial date, so an empty final date loses nothing.
  x.DataFinalOpcional = true;
  f.push_back(x);

  // Copied after webiss is complete; a later change to the WEBISS20 row changes this one too.
  TqbkFamiliaTomadas simpliss = webiss;
  simpliss.Nome = "SIMPLISS20";
  f.push_back(simpliss);

  x = {};
  x.Nome = "COPLAN";
  x.Mensagem = "ConsultarNfseServicoTomadoEnvio.xml";
  x.Valores = {V::DataInicial, V::DataFinal, V::DocTomador, V::Pagina};
  x.Requisicao = "ConsultarNfseServicoTomadoEnvioRequest.xml";
  f.push_back(x);

  x = {};
  x.Nome = "METROPOLIS";
  // DocPrestador takes Cpf.xml for every length but 14, zero included, so without this check a
  // missing document would go out as an empty CPF.
  x.Regras = {{R::DocumentoPrestador, "Para este padrão é obrigatório informar o documento do Prestador"}};
  x.Valores = {V::DocPrestador, V::PeriodoEmissao, V::DocTomador};
  f.push_back(x);

  return f;
}

}  // namespace

// The static is built once, even with several threads calling, and is not changed afterwards, so
// references and row pointers stay valid until the program ends.
const std::vector<TqbkFamiliaTomadas>& FamiliasTomadas() {
  static const std::vector<TqbkFamiliaTomadas> familias = montar();
  return familias;
}

// The first row whose name matches wins: "betha" finds BETHA. An unknown collection gives null,
// which the caller has to test.
const TqbkFamiliaTomadas* FamiliaTomadas(std::string_view aColecao) {
  for (const auto& f : FamiliasTomadas())
    if (fb::iequals(f.Nome, aColecao)) return &f;
  return nullptr;
}

}  // namespace fb::nfse
