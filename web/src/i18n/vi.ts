// Vietnamese catalogue: message key → text, one module per area, the areas in the
// catalogue's fixed order (both catalogues list the same keys in the same order).
import m_nt from './vi/nt'
import m_cal from './vi/cal'
import m_fl from './vi/fl'
import m_kb from './vi/kb'
import m_ct from './vi/ct'
import m_jn from './vi/jn'
import m_tk from './vi/tk'
import m_pm from './vi/pm'
import m_lock from './vi/lock'
import m_sys from './vi/sys'
import m_gs from './vi/gs'
import m_common from './vi/common'
import m_bk from './vi/bk'
import m_ca from './vi/ca'
import m_smtp from './vi/smtp'
import m_trash from './vi/trash'
import m_auth from './vi/auth'
import m_today from './vi/today'
import m_sec from './vi/sec'
import m_sv from './vi/sv'
import m_av from './vi/av'
import m_ob from './vi/ob'
import m_upd from './vi/upd'
import m_sync from './vi/sync'
import m_an from './vi/an'
import m_ps from './vi/ps'
import m_tc from './vi/tc'
import m_ns from './vi/ns'
import m_scc from './vi/scc'
import m_reg from './vi/reg'
import m_de from './vi/de'
import m_err from './vi/err'
import m_clip from './vi/clip'
import m_mks from './vi/mks'
import m_tel from './vi/tel'
import m_al from './vi/al'
import m_dl from './vi/dl'
import m_perm from './vi/perm'
import m_pv from './vi/pv'
import m_sb from './vi/sb'
import m_pcm from './vi/pcm'
import m_io from './vi/io'
import m_pmp from './vi/pmp'
import m_dx from './vi/dx'
import m_mpd from './vi/mpd'
import m_dpv from './vi/dpv'
import m_np from './vi/np'
import m_pl from './vi/pl'
import m_si from './vi/si'
import m_li from './vi/li'
import m_pw from './vi/pw'
import m_ui from './vi/ui'
import m_as from './vi/as'
import m_cp from './vi/cp'
import m_au from './vi/au'
import m_gs2 from './vi/gs2'
import m_lp from './vi/lp'
import m_pcl from './vi/pcl'
import m_plw from './vi/plw'
import m_prio from './vi/prio'
import m_plugin from './vi/plugin'
import m_time from './vi/time'
import m_vc from './vi/vc'
import m_wv from './vi/wv'
import m_app from './vi/app'
import m_oa from './vi/oa'
import m_peb from './vi/peb'
import m_plo from './vi/plo'
import m_wc from './vi/wc'
import m_cf from './vi/cf'
import m_ics from './vi/ics'
import m_nm from './vi/nm'
import m_notes from './vi/notes'
import m_notify from './vi/notify'
import m_toast from './vi/toast'

const messages: Record<string, string> = {
  ...m_nt,
  ...m_cal,
  ...m_fl,
  ...m_kb,
  ...m_ct,
  ...m_jn,
  ...m_tk,
  ...m_pm,
  ...m_lock,
  ...m_sys,
  ...m_gs,
  ...m_common,
  ...m_bk,
  ...m_ca,
  ...m_smtp,
  ...m_trash,
  ...m_auth,
  ...m_today,
  ...m_sec,
  ...m_sv,
  ...m_av,
  ...m_ob,
  ...m_upd,
  ...m_sync,
  ...m_an,
  ...m_ps,
  ...m_tc,
  ...m_ns,
  ...m_scc,
  ...m_reg,
  ...m_de,
  ...m_err,
  ...m_clip,
  ...m_mks,
  ...m_tel,
  ...m_al,
  ...m_dl,
  ...m_perm,
  ...m_pv,
  ...m_sb,
  ...m_pcm,
  ...m_io,
  ...m_pmp,
  ...m_dx,
  ...m_mpd,
  ...m_dpv,
  ...m_np,
  ...m_pl,
  ...m_si,
  ...m_li,
  ...m_pw,
  ...m_ui,
  ...m_as,
  ...m_cp,
  ...m_au,
  ...m_gs2,
  ...m_lp,
  ...m_pcl,
  ...m_plw,
  ...m_prio,
  ...m_plugin,
  ...m_time,
  ...m_vc,
  ...m_wv,
  ...m_app,
  ...m_oa,
  ...m_peb,
  ...m_plo,
  ...m_wc,
  ...m_cf,
  ...m_ics,
  ...m_nm,
  ...m_notes,
  ...m_notify,
  ...m_toast,
}

export default messages
