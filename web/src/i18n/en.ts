// English catalogue: message key → text, one module per area, the areas in the
// catalogue's fixed order (both catalogues list the same keys in the same order).
import m_nt from './en/nt'
import m_cal from './en/cal'
import m_fl from './en/fl'
import m_kb from './en/kb'
import m_ct from './en/ct'
import m_jn from './en/jn'
import m_tk from './en/tk'
import m_pm from './en/pm'
import m_lock from './en/lock'
import m_sys from './en/sys'
import m_gs from './en/gs'
import m_common from './en/common'
import m_bk from './en/bk'
import m_ca from './en/ca'
import m_smtp from './en/smtp'
import m_trash from './en/trash'
import m_auth from './en/auth'
import m_today from './en/today'
import m_sec from './en/sec'
import m_sv from './en/sv'
import m_av from './en/av'
import m_ob from './en/ob'
import m_upd from './en/upd'
import m_sync from './en/sync'
import m_an from './en/an'
import m_ps from './en/ps'
import m_tc from './en/tc'
import m_ns from './en/ns'
import m_scc from './en/scc'
import m_reg from './en/reg'
import m_de from './en/de'
import m_err from './en/err'
import m_clip from './en/clip'
import m_mks from './en/mks'
import m_tel from './en/tel'
import m_al from './en/al'
import m_dl from './en/dl'
import m_perm from './en/perm'
import m_pv from './en/pv'
import m_sb from './en/sb'
import m_pcm from './en/pcm'
import m_io from './en/io'
import m_pmp from './en/pmp'
import m_dx from './en/dx'
import m_mpd from './en/mpd'
import m_dpv from './en/dpv'
import m_np from './en/np'
import m_pl from './en/pl'
import m_si from './en/si'
import m_li from './en/li'
import m_pw from './en/pw'
import m_ui from './en/ui'
import m_as from './en/as'
import m_cp from './en/cp'
import m_au from './en/au'
import m_gs2 from './en/gs2'
import m_lp from './en/lp'
import m_pcl from './en/pcl'
import m_plw from './en/plw'
import m_prio from './en/prio'
import m_plugin from './en/plugin'
import m_time from './en/time'
import m_vc from './en/vc'
import m_wv from './en/wv'
import m_app from './en/app'
import m_oa from './en/oa'
import m_peb from './en/peb'
import m_plo from './en/plo'
import m_wc from './en/wc'
import m_cf from './en/cf'
import m_ics from './en/ics'
import m_nm from './en/nm'
import m_notes from './en/notes'
import m_notify from './en/notify'
import m_toast from './en/toast'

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
