// The rule tables: which rules run for each manual version, under which name, version byte,
// message, rejection code and field, in the order they run (the first rejection ends a run).
// Names registered twice in a table (GB25.2) run both rows.
#include "fiscal/nfe/rules/qbkNFeRules.h"
#include "fiscal/nfe/rules/qbkNFeRulesIdentificacao.h"
#include "fiscal/nfe/rules/qbkNFeRulesLocais.h"
#include "fiscal/nfe/rules/qbkNFeRulesPartes.h"
#include "fiscal/nfe/rules/qbkNFeRulesQuill.h"
#include "fiscal/nfe/rules/qbkNFeRulesReferencias.h"

namespace fb::nfe {

namespace {

// Row order decides which message a note with several problems gets, since the first rejection
// ends a run. A note with a series outside 0-899 and a late emission date gets 266 from GB07,
// because that row stands before GB09.1 with 228. Rows name CriarRegra without calling it, so
// filling the table creates no rule through it. The name, message, code and field columns all take
// text, so two swapped values still compile. The code column has to stay text: the GB10a row holds
// a reference to a technical note there, not a number.
const std::vector<TqbkNFeRegistroRegra> kTabela2 = {
    {CriarRegra<TqbkNFeGA03>, "GA03", 2, "Rejeição: Erro na Chave de Acesso - Campo ID não corresponde à concatenação dos campos correspondentes", "502", "ID_A03"},
    {CriarRegra<TqbkNFeGB07>, "GB07", 2, "Rejeição: Série utilizada fora da faixa permitida no WebService (0-899)", "266", "serie_B07"},
    {CriarRegra<TqbkNFeGB09>, "GB09.1", 2, "Rejeição: Data de Emissão muito atrasada", "228", "dEmi_B09"},
    {CriarRegra<TqbkNFeGB10_2>, "GB10.2", 2, "Rejeição: Data de Saída menor que a Data de Emissão", "506", "dSaiEnt_B10"},
    {CriarRegra<TqbkNFeGB10a>, "GB10a", 2, "Rejeição: Hora Saída (hSaiEnt_B10a) não pode ser informada sem sua respectiva Data de Saída (dSaiEnt_B10)", "NT 2011.004 (Item 2.1)", "hSaiEnt_B10a"},
    {CriarRegra<TqbkNFeGB12>, "GB12", 2, "Rejeição: Código Município do fato gerador: dígito inválido", "270", "cMunFG_B12"},
    {CriarRegra<TqbkNFeGB12_1>, "GB12.1", 2, "Rejeição: Código do Município do Fato Gerador difere da UF do Emitente", "271", "cMunFG_B12"},
    {CriarRegra<TqbkNFeGB13>, "GB13", 2, "Rejeição: Dígito Verificador da Chave de Acesso da NF-e Referenciada inválido.", "547", "refNFe_B13"},
    {CriarRegra<TqbkNFeGB17>, "GB17", 2, "Rejeição: CNPJ da NF Referenciada inválido", "548", "CNPJ_B17"},
    {CriarRegra<TqbkNFeGB20d>, "GB20d", 2, "Rejeição: CNPJ da NF Referenciada de produtor inválido", "549", "CNPJ_B20d"},
    {CriarRegra<TqbkNFeGB20e>, "GB20e", 2, "Rejeição: CPF da NF Referenciada de produtor inválido", "550", "CPF_B20e"},
    {CriarRegra<TqbkNFeGB20i>, "GB20i", 2, "Rejeição: Dígito Verificador da Chave de Acesso do CT-e Referenciado inválido.", "552", "refCTe_B20i"},
    {CriarRegra<TqbkNFeGB22>, "GB22", 2, "Rejeição: Justificativa de entrada em Contingencia não deve ser informado para tipo de emissão Normal", "556", "tpEmis_B22"},
    {CriarRegra<TqbkNFeGB22_1>, "GB22.1", 2, "Rejeição: A Justificativa de entrada em Contingência deve ser informada", "557", "tpEmis_B22"},
    {CriarRegra<TqbkNFeGB23>, "GB23", 2, "Rejeição: Dígito Verificador da chave de acesso composta inválida", "253", "cDV_B23"},
    {CriarRegra<TqbkNFeGB25>, "GB25", 2, "Rejeição: NF-e complementar não possui NF referenciada", "254", "finNFe_B25"},
    {CriarRegra<TqbkNFeGB25_1>, "GB25.1", 2, "Rejeição: NF-e complementar possui mais de uma NF referenciada", "255", "finNFe_B25"},
    {CriarRegra<TqbkNFeGB25_2>, "GB25.2", 2, "Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada", "269", "finNFe_B25"},
    {CriarRegra<TqbkNFeGB26>, "GB25.2", 2, "Rejeição: Processo de Emissão informado inválido", "451", "procEmi_B26"},
    {CriarRegra<TqbkNFeGB28>, "GB28", 2, "Rejeição: Data de entrada em contingência posterior a data de emissão", "558", "dhCont_B28"},
    {CriarRegra<TqbkNFeGC02>, "GC02", 2, "Rejeição: CNPJ do emitente inválido", "207", "CNPJ_C02"},
    {CriarRegra<TqbkNFeGC02_a>, "GC02a", 2, "Rejeição: O CPF só pode ser informado no campo emitente para a NF-e avulsa", "407", "CPF_C02a"},
    {CriarRegra<TqbkNFeGC02_a1>, "GC02a.1", 2, "Rejeição: CPF do remetente inválido", "401", "CPF_C02a"},
    {CriarRegra<TqbkNFeGC10>, "GC10", 2, "Rejeição: Código Município deo emitente: Dígito inválido", "272", "cMun_C10"},
    {CriarRegra<TqbkNFeGC10_1>, "GC10.1", 2, "Rejeição: Código Município do Emitente difere da UF do emitente", "273", "cMun_C10"},
    {CriarRegra<TqbkNFeGC17>, "GC17", 2, "Rejeição: IE do Emitente não informada", "229", "IE_C17"},
    {CriarRegra<TqbkNFeGD01>, "GD01", 2, "Rejeição: O grupo de informações da NF-e avulsa é de uso exclusivo do Fisco", "403", ""},
    {CriarRegra<TqbkNFeGE02>, "GE02", 2, "Rejeição: O CNPJ do Destinatário/remetente não deve ser informado em operação com o exterior", "507", "CNPJ_E02"},
    {CriarRegra<TqbkNFeGE02_1>, "GE02.1", 2, "Rejeição: O CNPJ com conteúdo nulo só é válido em operação com exterior", "508", "CNPJ_E02"},
    {CriarRegra<TqbkNFeGE02_2>, "GE02.2", 2, "Rejeição: CNPJ do destinatário inválido", "208", "CNPJ_E02"},
    {CriarRegra<TqbkNFeGE03>, "GE03", 2, "Rejeição: CPF do destinatário inválido", "237", "CPF_E03"},
    {CriarRegra<TqbkNFeGE10>, "GE10", 2, "Rejeição: Código do Município do Destinatário: dígito inválido", "274", "cMun_E10"},
    {CriarRegra<TqbkNFeGE10_1>, "GE10.1", 2, "Rejeição: Código do Município do Destinatário difere da UF do destinatário", "275", "cMun_E10"},
    {CriarRegra<TqbkNFeGE10_2>, "GE10.2", 2, "Rejeição: Informado Código do Município Diferente de 9999999 para operação com exterior", "509", "cMun_E10"},
    {CriarRegra<TqbkNFeGE14>, "GE14", 2, "Rejeição: Operação com Exterior e Código País destinatário é 1058 (Brasil) ou não informado", "510", "cPais_E14"},
    {CriarRegra<TqbkNFeGE14_1>, "GE14.1", 2, "Rejeição: Não é de Operação com Exterior e Código País destinatário difere de 1058(Brasil)", "511", "cPais_E14"},
    {CriarRegra<TqbkNFeGE17>, "GE17", 2, "Rejeição: IE do Destinatário inválida", "210", "IE_E17"},
    {CriarRegra<TqbkNFeGF02>, "GF02", 2, "Rejeição: CNPJ do local de Retirada inválido", "512", "CNPJ_F02"},
    {CriarRegra<TqbkNFeGF02_a>, "GF02a", 2, "Rejeição: CPF do local de Retirada inválido", "540", "CPF_F02a"},
    {CriarRegra<TqbkNFeGF07>, "GF07", 2, "Rejeição: Código Município do Local de Retirada deve ser 9999999 para UF = EX", "513", "cMun_F07"},
    {CriarRegra<TqbkNFeGF07_1>, "GF07.1", 2, "Rejeição: Código Município do Local de Retirada: dígito inválido", "276", "cMun_F07"},
    {CriarRegra<TqbkNFeGF07_2>, "GF07.2", 2, "Rejeição: Código do Município do Local de Retirada difere da UF do Local de Retirada", "277", "cMun_F07"},
    {CriarRegra<TqbkNFeGG02>, "GG02", 2, "Rejeição: CNPJ do local de Entrega inválido", "514", "CNPJ_G02"},
    {CriarRegra<TqbkNFeGG02_a>, "GG02a", 2, "Rejeição: CPF do local de Entrega inválido", "541", "CPF_G02a"},
    {CriarRegra<TqbkNFeGG07>, "GG07", 2, "Rejeição: Código Município do Local de Entrega deve ser 9999999 para UF = EX", "515", "cMun_G07"},
    {CriarRegra<TqbkNFeGG07_1>, "GG07.1", 2, "Rejeição: Código Município do Local de Entrega: dígito inválido", "279", "cMun_G07"},
    {CriarRegra<TqbkNFeGG07_2>, "GG07.2", 2, "Rejeição: Código do Município do Local de Entrega difere da UF do Local de Entrega", "279", "cMun_G07"},
    // rows of the item, tax and total rules: GI03 GI12 GI08 GI08.1 GI08.2 GI08.3 GI08.4 GI08.5 GI08.7 GI08.8
    // GN12 GN17 GU01 GU05
    {CriarRegra<TqbkNFeGX04>, "GX04", 2, "Rejeição: CNPJ do transportador inválido", "542", "CNPJ_X04"},
    {CriarRegra<TqbkNFeGX05>, "GX05", 2, "Rejeição: CPF do transportador inválido", "543", "CPF_X05"},
    {CriarRegra<TqbkNFeGX07>, "GX07", 2, "Rejeição: UF do Transportador não informada", "559", "UF_X10"},
    {CriarRegra<TqbkNFeGX17>, "GX17", 2, "Rejeição: Código do município do FG - Transporte: dígito inválido", "288", "cMunFG_X17"},
    // rows of the item, tax and total rules: GI01 GI18 GY01 GN28 GN28.1 GN28.2 GW03 GW04 GW05 GW06 GW07 GW08
    // GW09 GW10 GW12 GW11 GW13 GW14 GW15 GW18 GW19 GW20 GW21 GW22 GI05.2 GI05.3
};

// Up to GX17 the registered classes follow kTabela2 in the same order, except that TqbkNFeGB09 is
// gone and the late emission test stands further down with another class. A late note with an
// invalid carrier CNPJ therefore gets 542 here and 228 under version 2. The reference rules at the
// end build on earlier rows: GB13 has already checked the key digits before GB13a and GB20 onwards
// decode or compare references, and GB25 with GB25.1 have already limited a complementary note to
// one reference before GB25.3 compares its UF.
const std::vector<TqbkNFeRegistroRegra> kTabela3 = {
    {CriarRegra<TqbkNFeGA03>, "GA03", 3, "Rejeição: Erro na Chave de Acesso - Campo ID não corresponde à concatenação dos campos correspondentes", "502", "ID_A03"},
    {CriarRegra<TqbkNFeGB07>, "GB07", 3, "Rejeição: Série utilizada fora da faixa permitida no WebService (0-899)", "266", "serie_B07"},
    {CriarRegra<TqbkNFeGB10_2>, "GB10.2", 3, "Rejeição: Data de Saída menor que a Data de Emissão", "506", "dSaiEnt_B10"},
    {CriarRegra<TqbkNFeGB10a>, "GB10a", 3, "Rejeição: Hora Saída (hSaiEnt_B10a) não pode ser informada sem sua respectiva Data de Saída (dSaiEnt_B10)", "NT 2011.004 (Item 2.1)", "hSaiEnt_B10a"},
    {CriarRegra<TqbkNFeGB12>, "GB12", 3, "Rejeição: Código Município do fato gerador: dígito inválido", "270", "cMunFG_B12"},
    {CriarRegra<TqbkNFeGB12_1>, "GB12.1", 3, "Rejeição: Código do Município do Fato Gerador difere da UF do Emitente", "271", "cMunFG_B12"},
    {CriarRegra<TqbkNFeGB13>, "GB13", 3, "Rejeição: Dígito Verificador da Chave de Acesso da NF-e Referenciada inválido.", "547", "refNFe_B13"},
    {CriarRegra<TqbkNFeGB17>, "GB17", 3, "Rejeição: CNPJ da NF Referenciada inválido", "548", "CNPJ_B17"},
    {CriarRegra<TqbkNFeGB20d>, "GB20d", 3, "Rejeição: CNPJ da NF Referenciada de produtor inválido", "549", "CNPJ_B20d"},
    {CriarRegra<TqbkNFeGB20e>, "GB20e", 3, "Rejeição: CPF da NF Referenciada de produtor inválido", "550", "CPF_B20e"},
    {CriarRegra<TqbkNFeGB20i>, "GB20i", 3, "Rejeição: Dígito Verificador da Chave de Acesso do CT-e Referenciado inválido.", "552", "refCTe_B20i"},
    {CriarRegra<TqbkNFeGB22>, "GB22", 3, "Rejeição: Justificativa de entrada em Contingencia não deve ser informado para tipo de emissão Normal", "556", "tpEmis_B22"},
    {CriarRegra<TqbkNFeGB22_1>, "GB22.1", 3, "Rejeição: A Justificativa de entrada em Contingência deve ser informada", "557", "tpEmis_B22"},
    {CriarRegra<TqbkNFeGB23>, "GB23", 3, "Rejeição: Dígito Verificador da chave de acesso composta inválida", "253", "cDV_B23"},
    {CriarRegra<TqbkNFeGB25>, "GB25", 3, "Rejeição: NF-e complementar não possui NF referenciada", "254", "finNFe_B25"},
    {CriarRegra<TqbkNFeGB25_1>, "GB25.1", 3, "Rejeição: NF-e complementar possui mais de uma NF referenciada", "255", "finNFe_B25"},
    {CriarRegra<TqbkNFeGB25_2>, "GB25.2", 3, "Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada", "269", "finNFe_B25"},
    {CriarRegra<TqbkNFeGB26>, "GB25.2", 3, "Rejeição: Processo de Emissão informado inválido", "451", "procEmi_B26"},
    {CriarRegra<TqbkNFeGB28>, "GB28", 3, "Rejeição: Data de entrada em contingência posterior a data de emissão", "558", "dhCont_B28"},
    {CriarRegra<TqbkNFeGC02>, "GC02", 3, "Rejeição: CNPJ do emitente inválido", "207", "CNPJ_C02"},
    {CriarRegra<TqbkNFeGC02_a>, "GC02a", 3, "Rejeição: O CPF só pode ser informado no campo emitente para a NF-e avulsa", "407", "CPF_C02a"},
    {CriarRegra<TqbkNFeGC02_a1>, "GC02a.1", 3, "Rejeição: CPF do remetente inválido", "401", "CPF_C02a"},
    {CriarRegra<TqbkNFeGC10>, "GC10", 3, "Rejeição: Código Município deo emitente: Dígito inválido", "272", "cMun_C10"},
    {CriarRegra<TqbkNFeGC10_1>, "GC10.1", 3, "Rejeição: Código Município do Emitente difere da UF do emitente", "273", "cMun_C10"},
    {CriarRegra<TqbkNFeGC17>, "GC17", 3, "Rejeição: IE do Emitente não informada", "229", "IE_C17"},
    {CriarRegra<TqbkNFeGD01>, "GD01", 3, "Rejeição: O grupo de informações da NF-e avulsa é de uso exclusivo do Fisco", "403", ""},
    {CriarRegra<TqbkNFeGE02>, "GE02", 3, "Rejeição: O CNPJ do Destinatário/remetente não deve ser informado em operação com o exterior", "507", "CNPJ_E02"},
    {CriarRegra<TqbkNFeGE02_1>, "GE02.1", 3, "Rejeição: O CNPJ com conteúdo nulo só é válido em operação com exterior", "508", "CNPJ_E02"},
    {CriarRegra<TqbkNFeGE02_2>, "GE02.2", 3, "Rejeição: CNPJ do destinatário inválido", "208", "CNPJ_E02"},
    {CriarRegra<TqbkNFeGE03>, "GE03", 3, "Rejeição: CPF do destinatário inválido", "237", "CPF_E03"},
    {CriarRegra<TqbkNFeGE10>, "GE10", 3, "Rejeição: Código do Município do Destinatário: dígito inválido", "274", "cMun_E10"},
    {CriarRegra<TqbkNFeGE10_1>, "GE10.1", 3, "Rejeição: Código do Município do Destinatário difere da UF do destinatário", "275", "cMun_E10"},
    {CriarRegra<TqbkNFeGE10_2>, "GE10.2", 3, "Rejeição: Informado Código do Município Diferente de 9999999 para operação com exterior", "509", "cMun_E10"},
    {CriarRegra<TqbkNFeGE14>, "GE14", 3, "Rejeição: Operação com Exterior e Código País destinatário é 1058 (Brasil) ou não informado", "510", "cPais_E14"},
    {CriarRegra<TqbkNFeGE14_1>, "GE14.1", 3, "Rejeição: Não é de Operação com Exterior e Código País destinatário difere de 1058(Brasil)", "511", "cPais_E14"},
    {CriarRegra<TqbkNFeGE17>, "GE17", 3, "Rejeição: IE do Destinatário inválida", "210", "IE_E17"},
    {CriarRegra<TqbkNFeGF02>, "GF02", 3, "Rejeição: CNPJ do local de Retirada inválido", "512", "CNPJ_F02"},
    {CriarRegra<TqbkNFeGF02_a>, "GF02a", 3, "Rejeição: CPF do local de Retirada inválido", "540", "CPF_F02a"},
    {CriarRegra<TqbkNFeGF07>, "GF07", 3, "Rejeição: Código Município do Local de Retirada deve ser 9999999 para UF = EX", "513", "cMun_F07"},
    {CriarRegra<TqbkNFeGF07_1>, "GF07.1", 3, "Rejeição: Código Município do Local de Retirada: dígito inválido", "276", "cMun_F07"},
    {CriarRegra<TqbkNFeGF07_2>, "GF07.2", 3, "Rejeição: Código do Município do Local de Retirada difere da UF do Local de Retirada", "277", "cMun_F07"},
    {CriarRegra<TqbkNFeGG02>, "GG02", 3, "Rejeição: CNPJ do local de Entrega inválido", "514", "CNPJ_G02"},
    {CriarRegra<TqbkNFeGG02_a>, "GG02a", 3, "Rejeição: CPF do local de Entrega inválido", "541", "CPF_G02a"},
    {CriarRegra<TqbkNFeGG07>, "GG07", 3, "Rejeição: Código Município do Local de Entrega deve ser 9999999 para UF = EX", "515", "cMun_G07"},
    {CriarRegra<TqbkNFeGG07_1>, "GG07.1", 3, "Rejeição: Código Município do Local de Entrega: dígito inválido", "279", "cMun_G07"},
    {CriarRegra<TqbkNFeGG07_2>, "GG07.2", 3, "Rejeição: Código do Município do Local de Entrega difere da UF do Local de Entrega", "279", "cMun_G07"},
    // rows of the item, tax and total rules: GI03 GI12 GI08 GI08.1 GI08.2 GI08.3 GI08.4 GI08.5 GI08.7 GI08.8
    // GN12 GN17 GU01 GU05
    {CriarRegra<TqbkNFeGX04>, "GX04", 3, "Rejeição: CNPJ do transportador inválido", "542", "CNPJ_X04"},
    {CriarRegra<TqbkNFeGX05>, "GX05", 3, "Rejeição: CPF do transportador inválido", "543", "CPF_X05"},
    {CriarRegra<TqbkNFeGX07>, "GX07", 3, "Rejeição: UF do Transportador não informada", "559", "UF_X10"},
    {CriarRegra<TqbkNFeGX17>, "GX17", 3, "Rejeição: Código do município do FG - Transporte: dígito inválido", "288", "cMunFG_X17"},
    // rows of the item, tax and total rules: GI01 GI18 GY01 GN28.2 GW03..GW22 (eighteen _NT003_2012 total
    // rules)
    {CriarRegra<TqbkNFeJ02_c_NT003_2012>, "J02c", 3, "Rejeição: Chave de Acesso inválida (Ano < 06 ou Ano maior que Ano corrente).", "615", ""},
    {CriarRegra<TqbkNFeGB09_1_NT003_2012>, "GB09.1", 3, "Rejeição: Data de Emissão muito atrasada", "228", "dEmi_B09"},
    // rows of the item, tax and total rules: GL101 GN28 GN28.1 GI05.2 GI05.3 GN16 GN16
    {CriarRegra<TqbkNFeGB13a_NT003_2013>, "GB13a", 3, "Rejeição: Modelo da NF-e referenciada diferente de 55", "679", "refNFe_B13"},
    {CriarRegra<TqbkNFeGB13b_NT003_2013>, "GB13b", 3, "Rejeição: Duplicidade de NF-e referenciada (Chave de Acesso referenciada mais de uma vez)", "680", "refNFe_B13"},
    {CriarRegra<TqbkNFeGB20_NT003_2013>, "GB20", 3, "Rejeição: Duplicidade de NF Modelo 1 referenciada (CNPJ, Modelo, Série e Número)", "681", "refNF_B20"},
    {CriarRegra<TqbkNFeGB20ha_NT003_2013>, "GB20ha", 3, "Rejeição: Duplicidade de NF de Produtor referenciada (IE, Modelo, Série e Número)", "682", "refNFP_B20ha"},
    {CriarRegra<TqbkNFeGB20ia_NT003_2013>, "GB20ia", 3, "Rejeição: Modelo do CT-e referenciado diferente de 57", "683", "refCTe_B20i"},
    {CriarRegra<TqbkNFeGB20m_NT003_2013>, "GB20m", 3, "Rejeição: Duplicidade de Cupom Fiscal referenciado (Modelo, Número de Ordem e COO)", "684", "refECF_B20m"},
    {CriarRegra<TqbkNFeGB25_3_NT003_2013>, "GB25.3", 3, "Rejeição: NF referenciada com UF diferente da NF-e complementar", "678", "retNFe_B13 ou cUF_B15"},
    // rows of the item, tax and total rules: GW16b
};

const std::vector<TqbkNFeRegistroRegra> kTabela4 = {
    {CriarRegra<TqbkNFeGA03>, "GA03", 4, "Rejeição: Erro na Chave de Acesso - Campo ID não corresponde à concatenação dos campos correspondentes", "502", "ID_A03"},
    {CriarRegra<TqbkNFeGB06>, "GB06", 4, "Rejeição: Lote só poderá conter NF-e ou NFC-e", "765", "mod_B06"},
    {CriarRegra<TqbkNFeGB06_1>, "GB06.1", 4, "Rejeição: Modelo da NF-e diferente de 55", "450", "mod_B06"},
    {CriarRegra<TqbkNFeGB26_1>, "GB26.1", 4, "Rejeição: Nota Fiscal Avulsa com tipo de emissão inválido", "370", "procEmi_B26"},
    {CriarRegra<TqbkNFeGB07>, "GB07", 4, "Rejeição: Série utilizada fora da faixa permitida no WebService (0-899)", "266", "serie_B07"},
    {CriarRegra<TqbkNFeGB10_3>, "GB10.3", 4, "Rejeição: Data de Saída menor que a Data de Emissão", "506", "dhSaiEnt_B10"},
    {CriarRegra<TqbkNFeGB12>, "GB12", 4, "Rejeição: Código Município do fato gerador: dígito inválido", "270", "cMunFG_B12"},
    {CriarRegra<TqbkNFeGB12_1>, "GB12.1", 4, "Rejeição: Código do Município do Fato Gerador difere da UF do Emitente", "271", "cMunFG_B12"},
    {CriarRegra<TqbkNFeGB13>, "GB13", 4, "Rejeição: Dígito Verificador da Chave de Acesso da NF-e Referenciada inválido.", "547", "refNFe_BA02"},
    {CriarRegra<TqbkNFeGB17>, "GB17", 4, "Rejeição: CNPJ da NF Referenciada inválido", "548", "CNPJ_BA06"},
    {CriarRegra<TqbkNFeGB20d>, "GB20d", 4, "Rejeição: CNPJ da NF Referenciada de produtor inválido", "549", "CNPJ_B20d"},
    {CriarRegra<TqbkNFeGB20e>, "GB20e", 4, "Rejeição: CPF da NF Referenciada de produtor inválido", "550", "CPF_B20e"},
    {CriarRegra<TqbkNFeGB20i>, "GB20i", 4, "Rejeição: Dígito Verificador da Chave de Acesso do CT-e Referenciado inválido.", "552", "refCTe_B20i"},
    {CriarRegra<TqbkNFeGB21_2>, "GB21.2", 4, "Rejeição: NF-e com formato de DANFE inválido", "710", "tpImp_B21"},
    {CriarRegra<TqbkNFeGB22>, "GB22", 4, "Rejeição: Justificativa de entrada em Contingencia não deve ser informado para tipo de emissão Normal", "556", "tpEmis_B22"},
    {CriarRegra<TqbkNFeGB22_1>, "GB22.1", 4, "Rejeição: NF-e com contingência off-line ", "711", "tpEmis_B22"},
    {CriarRegra<TqbkNFeGB22_3>, "GB22.3", 4, "Rejeição: Tipo de Emissão 3, 6 ou 7 só é válido nas contingências SCAN/SVC", "570", "tpEmis_B22"},
    {CriarRegra<TqbkNFeGB23>, "GB23", 4, "Rejeição: Dígito Verificador da chave de acesso composta inválida", "253", "cDV_B23"},
    {CriarRegra<TqbkNFeGB25>, "GB25", 4, "Rejeição: NF-e complementar não possui NF referenciada", "254", "finNFe_B25"},
    {CriarRegra<TqbkNFeGB25_1>, "GB25.1", 4, "Rejeição: NF-e complementar possui mais de uma NF referenciada", "255", "finNFe_B25"},
    {CriarRegra<TqbkNFeGB25_2>, "GB25.2", 4, "Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada", "269", "finNFe_B25"},
    {CriarRegra<TqbkNFeGB25_3>, "GB25.3", 4, "Rejeição: NF-e complementar não possui NF referenciada", "254", "finNFe_B25"},
    {CriarRegra<TqbkNFeGB25_4>, "GB25.4", 4, "Rejeição: NF-e complementar possui mais de uma NF referenciada", "255", "finNfe_B25"},
    {CriarRegra<TqbkNFeGB25b>, "GB25b", 4, "Rejeição: NF-e com indicativo de NFC-e com entrega a domicílio", "794", "indPres_B25b"},
    {CriarRegra<TqbkNFeGB25_7>, "GB25.7", 4, "Rejeição: NF-e de devolução de mercadoria não possui documento fiscal referenciado", "321", "finNFe_B25"},
    {CriarRegra<TqbkNFeGB26>, "GB25.2", 4, "Rejeição: Processo de Emissão informado inválido", "451", "procEmi_B26"},
    {CriarRegra<TqbkNFeGB28>, "GB28", 4, "Rejeição: Data de entrada em contingência posterior a data de emissão", "558", "dhCont_B28"},
    {CriarRegra<TqbkNFeGC02>, "GC02", 4, "Rejeição: CNPJ do emitente inválido", "207", "CNPJ_C02"},
    {CriarRegra<TqbkNFeGC02_a>, "GC02a", 4, "Rejeição: O CPF só pode ser informado no campo emitente para a NF-e avulsa", "407", "CPF_C02a"},
    {CriarRegra<TqbkNFeGC02_a1>, "GC02a.1", 4, "Rejeição: CPF do emitente inválido", "401", "CPF_C02a"},
    {CriarRegra<TqbkNFeGC10>, "GC10", 4, "Rejeição: Código Município deo emitente: Dígito inválido", "272", "cMun_C10"},
    {CriarRegra<TqbkNFeGC10_1>, "GC10.1", 4, "Rejeição: Código Município do Emitente difere da UF do emitente", "273", "cMun_C10"},
    {CriarRegra<TqbkNFeGC17>, "GC17", 4, "Rejeição: IE do Emitente não informada", "229", "IE_C17"},
    {CriarRegra<TqbkNFeGC18_14>, "GC18.14", 4, "Rejeição: Informada IE do substituto tributário em operação com o Exterior", "347", "IEST_C18"},
    {CriarRegra<TqbkNFeGC18_40>, "GC18.40", 4, "Rejeição: IE do substituto tributário idêntica à IE do emitente ou do destinatário", "363", "IEST_C18"},
    {CriarRegra<TqbkNFeGD01>, "GD01", 4, "Rejeição: O grupo de informações da NF-e avulsa é de uso exclusivo do Fisco", "403", ""},
    {CriarRegra<TqbkNFeGD01_2>, "GD01.2", 4, "Rejeição: Não informado o grupo avulsa na emissão pelo Fisco", "369", "ProcEmi"},
    {CriarRegra<TqbkNFeGE02>, "GE02", 4, "Rejeição: O CNPJ do Destinatário/remetente não deve ser informado em operação com o exterior", "507", "CNPJ_E02"},
    {CriarRegra<TqbkNFeGE02_1>, "GE02.1", 4, "Rejeição: O CNPJ com conteúdo nulo só é válido em operação com exterior", "508", "CNPJ_E02"},
    {CriarRegra<TqbkNFeGE02_2>, "GE02.2", 4, "Rejeição: CNPJ do destinatário inválido", "208", "CNPJ_E02"},
    {CriarRegra<TqbkNFeGE03>, "GE03", 4, "Rejeição: CPF do destinatário inválido", "237", "CPF_E03"},
    {CriarRegra<TqbkNFeGE10>, "GE10", 4, "Rejeição: Código do Município do Destinatário: dígito inválido", "274", "cMun_E10"},
    {CriarRegra<TqbkNFeGE10_1>, "GE10.1", 4, "Rejeição: Código do Município do Destinatário difere da UF do destinatário", "275", "cMun_E10"},
    {CriarRegra<TqbkNFeGE10_2_NT005_2013>, "GE10.2", 4, "Rejeição: Informado Código do Município Diferente de 9999999 para operação com exterior", "509", "cMun_E10"},
    {CriarRegra<TqbkNFeGE14_NT005_2013>, "GE14", 4, "Rejeição: Operação com Exterior e Código País destinatário é 1058 (Brasil) ou não informado", "510", "cPais_E14"},
    {CriarRegra<TqbkNFeGE14_1_NT005_2013>, "GE14.1", 4, "Rejeição: Não é de Operação com Exterior e Código País destinatário difere de 1058(Brasil)", "511", "cPais_E14"},
    {CriarRegra<TqbkNFeGE17>, "GE17", 4, "Rejeição: IE do Destinatário inválida", "210", "IE_E17"},
    {CriarRegra<TqbkNFeGF02>, "GF02", 4, "Rejeição: CNPJ do local de Retirada inválido", "512", "CNPJ_F02"},
    {CriarRegra<TqbkNFeGF02_a>, "GF02a", 4, "Rejeição: CPF do local de Retirada inválido", "540", "CPF_F02a"},
    {CriarRegra<TqbkNFeGF07>, "GF07", 4, "Rejeição: Código Município do Local de Retirada deve ser 9999999 para UF = EX", "513", "cMun_F07"},
    {CriarRegra<TqbkNFeGF07_1>, "GF07.1", 4, "Rejeição: Código Município do Local de Retirada: dígito inválido", "276", "cMun_F07"},
    {CriarRegra<TqbkNFeGF07_2>, "GF07.2", 4, "Rejeição: Código do Município do Local de Retirada difere da UF do Local de Retirada", "277", "cMun_F07"},
    {CriarRegra<TqbkNFeGG02>, "GG02", 4, "Rejeição: CNPJ do local de Entrega inválido", "514", "CNPJ_G02"},
    {CriarRegra<TqbkNFeGG02_a>, "GG02a", 4, "Rejeição: CPF do local de Entrega inválido", "541", "CPF_G02a"},
    {CriarRegra<TqbkNFeGG07>, "GG07", 4, "Rejeição: Código Município do Local de Entrega deve ser 9999999 para UF = EX", "515", "cMun_G07"},
    {CriarRegra<TqbkNFeGG07_1>, "GG07.1", 4, "Rejeição: Código Município do Local de Entrega: dígito inválido", "279", "cMun_G07"},
    {CriarRegra<TqbkNFeGG07_2>, "GG07.2", 4, "Rejeição: Código do Município do Local de Entrega difere da UF do Local de Entrega", "279", "cMun_G07"},
    // rows of the item, tax and total rules: GI03 GI12 GI08 GI08.1 GI08.2 GI08.3 GI08.4 GI08.5 GI08.7 GI08.8
    // GI08.9 GI08.10 GI08.12 GI08.13 GI17.10 GI23.10 GN12 GN17 GU01 GU05.10
    {CriarRegra<TqbkNFeGX04>, "GX04", 4, "Rejeição: CNPJ do transportador inválido", "542", "CNPJ_X04"},
    {CriarRegra<TqbkNFeGX05>, "GX05", 4, "Rejeição: CPF do transportador inválido", "543", "CPF_X05"},
    {CriarRegra<TqbkNFeGX07>, "GX07", 4, "Rejeição: UF do Transportador não informada", "559", "UF_X10"},
    {CriarRegra<TqbkNFeGX17>, "GX17", 4, "Rejeição: Código do município do FG - Transporte: dígito inválido", "288", "cMunFG_X17"},
    // rows of the item, tax and total rules: GI01 GI18 GY01 GW03 GW04 GW04.a GW05 GW06 GW07 GW08 GW09 GW10
    // GW11 GW12 GI08.20 GI08.30 GW13 GW14 GW15 GW18 GW19 GW20 GW21 GW22
    {CriarRegra<TqbkNFeJ02_c_NT003_2012>, "J02c", 4, "Rejeição: Chave de Acesso inválida (Ano < 06 ou Ano maior que Ano corrente).", "615", ""},
    {CriarRegra<TqbkNFeGB09_1_NT003_2012>, "GB09.1", 4, "Rejeição: Data de Emissão muito atrasada", "228", "dhEmi_B09"},
    {CriarRegra<TqbkNFeGB09_2>, "GB09.2", 4, "Rejeição: Data-Hora de Emissão posterior ao horário de recebimento ", "703", "dhEmi_B09"},
    // rows of the item, tax and total rules: GL101 GN28 GN28.1
    {CriarRegra<TqbkNFeGE01>, "GE01", 4, "Rejeição: NF-e sem a identificação do destinatário", "719", ""},
    {CriarRegra<TqbkNFeGE03a>, "GE03a", 4, "Rejeição: Na operação com Exterior deve ser informada tag idEstrangeiro", "720", "idEstrangeiro_E03a"},
    {CriarRegra<TqbkNFeGE03a_1>, "GE03a.1", 4, "Rejeição: Operação interestadual deve informar CNPJ ou CPF", "721", "idEstrangeiro_E03a"},
    {CriarRegra<TqbkNFeGE03a_2>, "GE03a.2", 4, "Rejeição: Operação interna com idEstrangeiro informado deve ser presencial", "722", "indPres_B25b"},
    {CriarRegra<TqbkNFeGE03a_3>, "GE03a.3", 4, "Rejeição: Operação interna com idEstrangeiro informado deve ser para consumidor final", "723", "idEstrangeiro_E03a"},
    {CriarRegra<TqbkNFeGE04>, "GE04", 4, "Rejeição: NF-e sem o nome do destinatário", "724", "xNome_E04"},
    {CriarRegra<TqbkNFeGE05>, "GE05", 4, "Rejeição: NF-e sem a informação de endereço do destinatário", "726", "enderDest_E05"},
    {CriarRegra<TqbkNFeGE12>, "GE12", 4, "Rejeição: Operação com Exterior e UF diferente de EX", "727", "UF_E12"},
    {CriarRegra<TqbkNFeGE12_1>, "GE12.1", 4, "Rejeição: Operação Interestadual e UF de destino com EX", "771", "UF_C12"},
    {CriarRegra<TqbkNFeGE12_2>, "GE12.2", 4, "Rejeição: Operação Interestadual e UF de destino igual à UF do emitente", "772", "UF_C12"},
    {CriarRegra<TqbkNFeGE12_3>, "GE12.3", 4, "Rejeição: Operação Interna e UF de destino difere da UF do emitente", "773", "UF_C12"},
    {CriarRegra<TqbkNFeGE16a>, "GE16.a", 4, "Rejeição: Operação com Exterior para destinatário Contribuinte de ICMS", "790", "indIEDest_E16a"},
    {CriarRegra<TqbkNFeGE17_1>, "GE17.1", 4, "Rejeição: NF-e sem informação da IE do destinatário", "728", "IE_E17"},
    {CriarRegra<TqbkNFeGE17_2>, "GE17.2", 4, "Rejeição: NF-e com indicação de destinatário isentode IE, com a informação da IE do destinatário", "791", "IE_E17"},
    {CriarRegra<TqbkNFeGE17_3>, "GE17.3", 4, "Rejeição: Informada a IE do destinatário para operação com destinatário no Exterior", "792", "IE_E17"},
    // rows of the item, tax and total rules: GI23.b GI23.d GI23d.1 GI23.e GI29.a GI50 GI51 GI54 GI54.1 GL102a
    // GLB01.3 GN16_04 GN16a GN16c GN17_2 GN28_2 GO09_10 GQ01_2 GS01_2 GW16a GW22b GW22c GW22d GW22e GW22f
    {CriarRegra<TqbkNFeGX04_1>, "GX04.1", 4, "Rejeição: Venda de combustível sem informação do Transportador", "362", "CNPJ_X04"},
    {CriarRegra<TqbkNFeGZA01>, "GZA01", 4, "Rejeição: Informar o local de saída do Pais no caso da exportação", "355", ""},
    {CriarRegra<TqbkNFeGZA01_1>, "GZA01.1", 4, "Rejeição: Informar o local de saída do Pais somente no caso da exportação", "356", ""},
    {CriarRegra<TqbkNFeGZB02>, "GZB02", 4, "Rejeição: NF-e de venda a Órgão Público sem informa a Nota de Empenho", "359", "xNEmp_ZB02"},
    // rows of the item, tax and total rules: GI05.10 GI05.3 GLA11.10 GLA16.10 GN16 GN16 N16.20 GW16b GNA01.20
    // .. NA11.10 (fifteen) GW16 GW16
    {CriarRegra<TqbkNFeBA02_40_NT015_002>, "BA02.40", 4, "Rejeição: Nota Fiscal referenciada com a mesma Chave de Acesso da Nota Fiscal atual", "316", "refNFe_BA02"},
    // rows of the item, tax and total rules: U14.10
    {CriarRegra<TqbkNFeB09_30_NT015_002>, "B09.30", 4, "Rejeição: Data da emissão da anterior ao início da autorização de Nota Fiscal na UF", "315", "dhEmi_B09"},
    {CriarRegra<TqbkNFeG07_20_NT015_002>, "G07.20", 4, "Rejeição: Código do munícípio do local de entrega inexistente", "278", "cMun_G07"},
    {CriarRegra<TqbkNFeI08_190_NT015_002>, "I08.190", 4, "Rejeição: Não informado nota fiscal referenciada (CFOP de Exportação Indireta)", "701", "CFOP_I08"},
};

// Message, code and field are empty because these rules change fields with Escrever and never call
// Rejeitar. For a recipient with UF "EX", Quill1 writes an empty CNPJ and the text "NULL" as CPF;
// Quill2 then takes "NULL" as no CPF and leaves the CNPJ as it is. Quill3 turns an empty code or
// "0" into the note number, so number "123" gives code "123". As cNF_B03 is one of the values an
// access key is composed from, running this table after composing a key could leave the two out of
// step. All rows carry version byte 3, though the table is not chosen by version.
const std::vector<TqbkNFeRegistroRegra> kQuill = {
    {CriarRegra<TqbkNFeQuill1>, "Quill1", 3, "", "", ""},
    {CriarRegra<TqbkNFeQuill2>, "Quill2", 3, "", "", ""},
    {CriarRegra<TqbkNFeQuill3>, "Quill3", 3, "", "", ""},
    {CriarRegra<TqbkNFeQuill4>, "Quill4", 3, "", "", ""},
};

// Gives TabelaRegras something lasting to refer to when no table matches. Returning a temporary
// empty vector there would leave the caller with a dangling reference, as the function returns by
// reference.
const std::vector<TqbkNFeRegistroRegra> kNenhuma;

}  // namespace

// Hands out the table itself, not a copy, as a const reference that stays valid until the
// program's static objects are destroyed; callers can keep it and walk it but not change it. The
// tables are filled during the static initialisation of this source file, so code that runs in
// another file's static initialiser must not count on finding them filled. Calls keep no state, so
// the same version gives the same table each time.
const std::vector<TqbkNFeRegistroRegra>& TabelaRegras(int versaoManual) {
  // Each version has a complete table of its own; nothing is merged and nothing falls back to an
  // older version. A rule meant for several versions needs a row in each table, and a change to a
  // shared row, such as the message of GA03, has to be made in all three.
  switch (versaoManual) {
    // Version 2 is the only one that uses TqbkNFeGB09 for the late emission test, near the top of
    // its table; versions 3 and 4 register TqbkNFeGB09_1_NT003_2012 under the same name GB09.1 and
    // with the same code 228.
    case 2: return kTabela2;
    // Version 3 alone lists the rules for repeated references (GB13b, GB20, GB20ha, GB20m) and for
    // the model of a referenced key (GB13a, GB20ia). Their classes read fixed field names such as
    // refNFe_B13 and do not ask VersaoManual(), so adding one of them to kTabela4 takes more than
    // copying its row: the field names in its Check have to suit that version too.
    case 3: return kTabela3;
    // The number passed here and the VersaoManual() seen by the rules have to agree. GB13, GB17,
    // GB20d, GB20e and GB20i choose their field names by comparing VersaoManual() with 4. If it
    // gave 3 while this table ran, GB13 would read refNFe_B13 although its row names refNFe_BA02.
    case 4: return kTabela4;
    // Any other number, such as 1 or 5, gets the empty table and no error. A caller that walks it
    // runs no rule and gets no rejection, which looks the same as a note that met every rule, so a
    // caller that needs the difference has to test the version or the empty table itself.
    // Supporting a further version takes a new table and a new case above.
    default: return kNenhuma;
  }
}

// Takes no version, because the same four rows serve whichever manual version is in use. They are
// not part of any table from TabelaRegras, so a caller that runs only the version table leaves the
// fields unnormalised; this table has to be fetched and run separately. The reference has the same
// lifetime and the same limit during static initialisation as the one from TabelaRegras.
const std::vector<TqbkNFeRegistroRegra>& TabelaRegrasQuill() { return kQuill; }

}  // namespace fb::nfe
