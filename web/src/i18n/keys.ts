// The message keys, typed from the English catalogue's area modules (one
// import per shell area of AREAS, and the features' areas, which each add
// themselves to `FeatureMessages`), so that translating an unknown key is a
// type error. The Vietnamese modules are typed with `Messages` over their
// English twin: a key missing from one language, or only in one, fails the
// check too. A new shell area: its module in both languages, its name in
// AREAS, one import and one line of the union below; a new feature area: its
// module in both languages beside the feature, which adds it to
// `FeatureMessages` itself.
import type a_pluginManager from './en/pluginManager'
import type a_lock from './en/lock'
import type a_systemStatus from './en/systemStatus'
import type a_generalSettings from './en/generalSettings'
import type a_common from './en/common'
import type a_backups from './en/backups'
import type a_connectedAccounts from './en/connectedAccounts'
import type a_emailSettings from './en/emailSettings'
import type a_trash from './en/trash'
import type a_signIn from './en/signIn'
import type a_today from './en/today'
import type a_security from './en/security'
import type a_settings from './en/settings'
import type a_automation from './en/automation'
import type a_onboarding from './en/onboarding'
import type a_updates from './en/updates'
import type a_sync from './en/sync'
import type a_pluginStore from './en/pluginStore'
import type a_trustCenter from './en/trustCenter'
import type a_notificationSettings from './en/notificationSettings'
import type a_syncConflicts from './en/syncConflicts'
import type a_register from './en/register'
import type a_importExport from './en/importExport'
import type a_pluginApi from './en/pluginApi'
import type a_marketplace from './en/marketplace'
import type a_usageStats from './en/usageStats'
import type a_activityLog from './en/activityLog'
import type a_devices from './en/devices'
import type a_permissions from './en/permissions'
import type a_profile from './en/profile'
import type a_sidebar from './en/sidebar'
import type a_pluginConsent from './en/pluginConsent'
import type a_importCounts from './en/importCounts'
import type a_pluginMenu from './en/pluginMenu'
import type a_exportRun from './en/exportRun'
import type a_marketplaceDetail from './en/marketplaceDetail'
import type a_pluginPage from './en/pluginPage'
import type a_notificationPanel from './en/notificationPanel'
import type a_pluginLoading from './en/pluginLoading'
import type a_syncIndicator from './en/syncIndicator'
import type a_links from './en/links'
import type a_password from './en/password'
import type a_uiKit from './en/uiKit'
import type a_appShell from './en/appShell'
import type a_commandPalette from './en/commandPalette'
import type a_accountKey from './en/accountKey'
import type a_globalSearch from './en/globalSearch'
import type a_linkPicker from './en/linkPicker'
import type a_pluginChangelog from './en/pluginChangelog'
import type a_signInPrompt from './en/signInPrompt'
import type a_priority from './en/priority'
import type a_plugin from './en/plugin'
import type a_relativeTime from './en/relativeTime'
import type a_welcome from './en/welcome'
import type a_app from './en/app'
import type a_oauth from './en/oauth'
import type a_pluginErrorBoundary from './en/pluginErrorBoundary'
import type a_pluginOutlet from './en/pluginOutlet'
import type a_confirm from './en/confirm'
import type a_notificationTest from './en/notificationTest'
import type a_toast from './en/toast'
import type a_shortcuts from './en/shortcuts'
import type a_errors from './en/errors'

/** The texts of one area module, keyed exactly as its English twin. */
export type Messages<En extends Record<string, string>> = Record<keyof En, string>
import type a_holidays from './en/holidays'
import type a_checklist from './en/checklist'
import type a_imageIntake from './en/imageIntake'

/** The English texts of every feature area, by area name (filled in by the features' modules). */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
export interface FeatureMessages {}

type FeatureKey = { [A in keyof FeatureMessages]: keyof FeatureMessages[A] }[keyof FeatureMessages]

export type MessageKey =
  | FeatureKey
  | keyof typeof a_pluginManager
  | keyof typeof a_lock
  | keyof typeof a_systemStatus
  | keyof typeof a_generalSettings
  | keyof typeof a_common
  | keyof typeof a_backups
  | keyof typeof a_connectedAccounts
  | keyof typeof a_emailSettings
  | keyof typeof a_trash
  | keyof typeof a_signIn
  | keyof typeof a_today
  | keyof typeof a_security
  | keyof typeof a_settings
  | keyof typeof a_automation
  | keyof typeof a_onboarding
  | keyof typeof a_updates
  | keyof typeof a_sync
  | keyof typeof a_pluginStore
  | keyof typeof a_trustCenter
  | keyof typeof a_notificationSettings
  | keyof typeof a_syncConflicts
  | keyof typeof a_register
  | keyof typeof a_importExport
  | keyof typeof a_pluginApi
  | keyof typeof a_marketplace
  | keyof typeof a_usageStats
  | keyof typeof a_activityLog
  | keyof typeof a_devices
  | keyof typeof a_permissions
  | keyof typeof a_profile
  | keyof typeof a_sidebar
  | keyof typeof a_pluginConsent
  | keyof typeof a_importCounts
  | keyof typeof a_pluginMenu
  | keyof typeof a_exportRun
  | keyof typeof a_marketplaceDetail
  | keyof typeof a_pluginPage
  | keyof typeof a_notificationPanel
  | keyof typeof a_pluginLoading
  | keyof typeof a_syncIndicator
  | keyof typeof a_links
  | keyof typeof a_password
  | keyof typeof a_uiKit
  | keyof typeof a_appShell
  | keyof typeof a_commandPalette
  | keyof typeof a_accountKey
  | keyof typeof a_globalSearch
  | keyof typeof a_linkPicker
  | keyof typeof a_pluginChangelog
  | keyof typeof a_signInPrompt
  | keyof typeof a_priority
  | keyof typeof a_plugin
  | keyof typeof a_relativeTime
  | keyof typeof a_welcome
  | keyof typeof a_app
  | keyof typeof a_oauth
  | keyof typeof a_pluginErrorBoundary
  | keyof typeof a_pluginOutlet
  | keyof typeof a_confirm
  | keyof typeof a_notificationTest
  | keyof typeof a_toast
  | keyof typeof a_shortcuts
  | keyof typeof a_holidays
  | keyof typeof a_checklist
  | keyof typeof a_imageIntake
  | keyof typeof a_errors
